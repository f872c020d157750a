# The update engine bringing a generated 1 GiB game up to date (run by bench/update.sh).
add_executable(update_bench ${CMAKE_SOURCE_DIR}/bench/win/update_bench.cpp)
target_link_libraries(update_bench PRIVATE qn_options qn_engine qn_inuse qn_lz qn_net qn_skin_core qn_xml
                      qn_base psapi)
target_compile_options(update_bench PRIVATE -O2)
target_link_options(update_bench PRIVATE -municode)
