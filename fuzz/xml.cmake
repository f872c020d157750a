qn_fuzzer(xml xml_fuzzer.cpp DEPS qn_xml qn_base)
