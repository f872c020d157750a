# Delta updates: bytes a plan fetches for a small change to a large pack, and the scan's speed.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_library(LZO2_LIBRARY lzo2 REQUIRED)
add_executable(delta_bench ${CMAKE_CURRENT_SOURCE_DIR}/delta_bench.cpp)
target_link_libraries(delta_bench PRIVATE qn_options qn_engine qn_base ${LZO2_LIBRARY} OpenSSL::Crypto)
