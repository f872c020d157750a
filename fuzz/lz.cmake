qn_fuzzer(lz ${CMAKE_CURRENT_SOURCE_DIR}/lz_fuzz.cpp DEPS qn_lz qn_base)
