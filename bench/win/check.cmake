# The check phase of the update engine on a generated game folder (run by bench/check.sh).
add_executable(check_bench ${CMAKE_SOURCE_DIR}/bench/win/check_bench.cpp)
target_link_libraries(check_bench PRIVATE qn_options qn_engine qn_inuse qn_net qn_skin_core qn_xml qn_base)
target_compile_options(check_bench PRIVATE -O2)
target_link_options(check_bench PRIVATE -municode)
