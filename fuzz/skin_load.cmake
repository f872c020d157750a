qn_fuzzer(skin_load skin_load_fuzzer.cpp DEPS qn_skin qn_skin_core qn_xml qn_base)
