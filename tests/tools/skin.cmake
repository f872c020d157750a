# quenlor-tool skin, run as a program. The native build runs every command on skins and PE files made in
# the test; the Windows build checks what the tool wrote into real programs with the Windows loader.
if(NOT WIN32 AND TARGET quenlor-tool)
  qn_test(skin_tool_tests
    PORTABLE skin_tool_test.cpp pe_fixture.cpp
    DEPS qn_skin_core qn_base qn_test_support)
  add_dependencies(skin_tool_tests quenlor-tool)
  target_compile_definitions(skin_tool_tests PRIVATE QN_TOOL_EXE="$<TARGET_FILE:quenlor-tool>")
endif()

if(WIN32 AND TARGET quenlor AND NOT QN_PRODUCT_ONLY)
  get_property(tool GLOBAL PROPERTY QN_TOOL_EXE)
  get_property(tool_depends GLOBAL PROPERTY QN_TOOL_DEPENDS)
  set(QN_OTHER_QUENLOR_EXE "" CACHE FILEPATH
      "A quenlor.exe of the other architecture; the tests put a skin into it too and read it back")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/skin_tool)
  set(QN_SOURCE_ROOT ${CMAKE_SOURCE_DIR})
  configure_file(resource_fixture.rc.in ${CMAKE_CURRENT_BINARY_DIR}/resource_fixture.rc @ONLY)

  # The resource fixture for both architectures, built with each cross compiler: a PE32 and a PE32+ file
  # with debug sections after the resources, as the product has.
  set(fixtures "")
  foreach(arch i686 x86_64)
    find_program(QN_${arch}_CC NAMES ${arch}-w64-mingw32-gcc-posix ${arch}-w64-mingw32-gcc)
    find_program(QN_${arch}_WINDRES NAMES ${arch}-w64-mingw32-windres)
    if(QN_${arch}_CC AND QN_${arch}_WINDRES)
      set(fixture ${CMAKE_CURRENT_BINARY_DIR}/resource_fixture_${arch}.exe)
      add_custom_command(OUTPUT ${fixture}
        COMMAND ${QN_${arch}_WINDRES} ${CMAKE_CURRENT_BINARY_DIR}/resource_fixture.rc -O coff
                -o ${CMAKE_CURRENT_BINARY_DIR}/resource_fixture_${arch}.res
        COMMAND ${QN_${arch}_CC} -g -O1 ${CMAKE_CURRENT_SOURCE_DIR}/resource_fixture_main.c
                ${CMAKE_CURRENT_BINARY_DIR}/resource_fixture_${arch}.res -o ${fixture}
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/resource_fixture.rc resource_fixture_main.c
        COMMENT "Building the ${arch} resource fixture"
        VERBATIM)
      list(APPEND fixtures ${arch})
    endif()
  endforeach()
  set(fixture_files "")
  foreach(arch IN LISTS fixtures)
    list(APPEND fixture_files ${CMAKE_CURRENT_BINARY_DIR}/resource_fixture_${arch}.exe)
  endforeach()
  add_custom_target(skin_tool_fixtures ALL DEPENDS ${fixture_files})
  string(REPLACE ";" "," fixture_arches "${fixtures}")

  # The tool runs natively, each step a test of its own that sets up what the Windows test reads back.
  set(steps "")
  macro(tool_step name)
    add_test(NAME win.skin_tool.${name} COMMAND ${ARGN})
    set_tests_properties(win.skin_tool.${name} PROPERTIES LABELS win FIXTURES_SETUP skin_tool_outputs
                         ENVIRONMENT "WINEPREFIX=${QN_WINEPREFIX}" TIMEOUT 600)
    if(steps)
      set_tests_properties(win.skin_tool.${name} PROPERTIES DEPENDS "${steps}")
    endif()
    list(APPEND steps win.skin_tool.${name})
  endmacro()
  tool_step(clean ${CMAKE_COMMAND} -E rm -rf ${out})
  tool_step(folder ${CMAKE_COMMAND} -E make_directory ${out})
  tool_step(pack ${tool} skin pack ${CMAKE_SOURCE_DIR}/skins/showcase -o ${out}/showcase.qnsk)
  tool_step(embed_quenlor ${tool} skin embed $<TARGET_FILE:quenlor> ${CMAKE_SOURCE_DIR}/skins/showcase
            -o ${out}/quenlor_showcase.exe)
  tool_step(embed_again ${tool} skin embed ${out}/quenlor_showcase.exe ${CMAKE_SOURCE_DIR}/skins/sample
            -o ${out}/quenlor_sample.exe)
  foreach(arch IN LISTS fixtures)
    tool_step(embed_fixture_${arch} ${tool} skin embed ${CMAKE_CURRENT_BINARY_DIR}/resource_fixture_${arch}.exe
              ${out}/showcase.qnsk -o ${out}/resource_fixture_${arch}.exe)
  endforeach()
  if(QN_OTHER_QUENLOR_EXE)
    tool_step(embed_other ${tool} skin embed ${QN_OTHER_QUENLOR_EXE} ${out}/showcase.qnsk -o ${out}/other_showcase.exe)
  endif()
  tool_step(render ${CMAKE_COMMAND} -E env QN_SKINRENDER=$<TARGET_FILE:skinrender>
            ${tool} skin render ${CMAKE_SOURCE_DIR}/skins/showcase -o ${out}/showcase.png --hover start)

  qn_test(skin_tool_win_tests
    WINDOWS skin_tool_win_test.cpp
    DEPS qn_ui_render qn_skin_folder qn_skin qn_skin_core qn_base qn_test_support)
  add_dependencies(skin_tool_win_tests quenlor skinrender skin_tool_fixtures)
  target_link_libraries(skin_tool_win_tests PRIVATE version imagehlp shell32)
  target_compile_definitions(skin_tool_win_tests PRIVATE
    QN_QUENLOR_EXE="$<TARGET_FILE:quenlor>" QN_TOOL_OUT="${out}"
    QN_OTHER_QUENLOR_EXE="${QN_OTHER_QUENLOR_EXE}" QN_FIXTURE_DIR="${CMAKE_CURRENT_BINARY_DIR}"
    QN_FIXTURE_ARCHES="${fixture_arches}")
  set_tests_properties(win.skin_tool_win_tests PROPERTIES FIXTURES_REQUIRED skin_tool_outputs)
endif()
