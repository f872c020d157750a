qn_fuzzer(ini_text ini_text_fuzzer.cpp DEPS qn_base)
