# The update engine's server-facing and on-disk text formats.
qn_fuzzer(engine_lists engine_lists_fuzzer.cpp DEPS qn_engine qn_base)
qn_fuzzer(remote_config remote_config_fuzzer.cpp DEPS qn_engine qn_skin_core qn_xml qn_base)
