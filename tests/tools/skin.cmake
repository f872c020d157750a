# quenlor-tool skin, run as a program. The native build runs every command on skins and PE files made in
# the test; the Windows build checks what the tool wrote into real programs with the Windows loader.
if(NOT WIN32 AND TARGET quenlor-tool)
  qn_test(skin_tool_tests
    PORTABLE skin_tool_test.cpp pe_fixture.cpp
    DEPS qn_skin_core qn_base qn_test_support)
  add_dependencies(skin_tool_tests quenlor-tool)
  target_compile_definitions(skin_tool_tests PRIVATE QN_TOOL_EXE="$<TARGET_FILE:quenlor-tool>")
endif()
