qn_fuzzer(skin_package skin_package_fuzzer.cpp DEPS qn_skin_core qn_base)
