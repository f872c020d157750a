# The key, signature and digest texts of signed updates.
qn_fuzzer(signing signing_fuzzer.cpp DEPS qn_base)
