# The LZ decoder against liblzo2's safe decoder as the reference.
find_library(LZO2_LIBRARY lzo2 REQUIRED)
qn_fuzzer(lz ${CMAKE_CURRENT_SOURCE_DIR}/lz_fuzz.cpp DEPS qn_lz qn_base ${LZO2_LIBRARY})
