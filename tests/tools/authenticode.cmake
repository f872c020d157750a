# quenlor-tool sign-exe: a program the tool signed with a test certificate, checked by Windows itself
# (WinVerifyTrust) under Wine with the test root in the test prefix's own store.
if(WIN32 AND TARGET quenlor AND NOT QN_PRODUCT_ONLY)
  get_property(tool GLOBAL PROPERTY QN_TOOL_EXE)
  set(signed_out ${CMAKE_CURRENT_BINARY_DIR}/authenticode)
  add_test(NAME win.authenticode.sign
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/make_signed_program.sh ${tool} $<TARGET_FILE:quenlor> ${signed_out})
  set_tests_properties(win.authenticode.sign PROPERTIES LABELS win FIXTURES_SETUP authenticode_signed TIMEOUT 300)

  qn_test(authenticode_win_tests
    WINDOWS authenticode_win_test.cpp
    DEPS qn_base qn_test_support)
  add_dependencies(authenticode_win_tests quenlor)
  target_link_libraries(authenticode_win_tests PRIVATE wintrust crypt32)
  target_compile_definitions(authenticode_win_tests PRIVATE QN_SIGNED_OUT="${signed_out}"
    QN_UNSIGNED_EXE="$<TARGET_FILE:quenlor>")
  set_tests_properties(win.authenticode_win_tests PROPERTIES FIXTURES_REQUIRED authenticode_signed)
endif()

# The native build signs a small program of its own, checked by osslsigncode against the test root.
if(NOT WIN32 AND TARGET quenlor-tool)
  find_program(QN_MINGW_CC NAMES x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-gcc)
  if(QN_MINGW_CC)
    set(program ${CMAKE_CURRENT_BINARY_DIR}/sign_fixture.exe)
    add_custom_command(OUTPUT ${program}
      COMMAND ${QN_MINGW_CC} -O1 ${CMAKE_CURRENT_SOURCE_DIR}/resource_fixture_main.c -o ${program}
      DEPENDS resource_fixture_main.c VERBATIM)
    add_custom_target(sign_fixture ALL DEPENDS ${program})
    add_test(NAME native.tool_sign_exe
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/make_signed_program.sh $<TARGET_FILE:quenlor-tool> ${program}
                     ${CMAKE_CURRENT_BINARY_DIR}/sign_exe)
    set_tests_properties(native.tool_sign_exe PROPERTIES LABELS native TIMEOUT 120)
  endif()
endif()
