# The bandwidth limit and pause against a local nginx (run by bench/controls.sh).
if(TARGET qn_engine)
  add_executable(controls_bench ${CMAKE_SOURCE_DIR}/bench/win/controls_bench.cpp)
  target_link_libraries(controls_bench PRIVATE qn_options qn_engine qn_inuse qn_lz qn_net qn_skin_core qn_xml
                        qn_base)
  target_compile_options(controls_bench PRIVATE -O2)
  target_link_options(controls_bench PRIVATE -municode)
endif()
