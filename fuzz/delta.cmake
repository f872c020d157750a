# Delta updates' block index, and the scan and plan over whatever index the parser accepts.
qn_fuzzer(delta_index delta_index_fuzzer.cpp DEPS qn_engine qn_base)
