# LZ decoder against liblzo2 (lzo1x_decompress_safe) plus zlib's crc32.
find_library(LZO2_LIBRARY lzo2 REQUIRED)
add_executable(lz_bench ${CMAKE_CURRENT_SOURCE_DIR}/lz_bench.cpp)
target_link_libraries(lz_bench PRIVATE qn_options qn_lz qn_base ${LZO2_LIBRARY} ZLIB::ZLIB)
