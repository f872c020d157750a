qn_fuzzer(locale_xml locale_xml_fuzzer.cpp DEPS qn_skin_core qn_xml qn_base)
