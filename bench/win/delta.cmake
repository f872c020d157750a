# The patcher's build scanning an old file for a delta update, against read + CRC-32 (run by
# bench/delta_update.sh).
add_executable(delta_scan_bench ${CMAKE_SOURCE_DIR}/bench/win/delta_scan_bench.cpp)
target_link_libraries(delta_scan_bench PRIVATE qn_options qn_engine qn_base)
target_compile_options(delta_scan_bench PRIVATE -O2)
target_link_options(delta_scan_bench PRIVATE -municode)
