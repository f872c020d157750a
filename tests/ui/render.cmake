# The frame renderer: picture geometry (also native), the text pass, and reference renders of the
# shipped skins through the skinrender tool.
qn_test(ui_render_tests
  PORTABLE render_pictures_test.cpp
  WINDOWS render_gdiplus_win.cpp render_text_test.cpp render_tool_test.cpp
  DEPS qn_ui_render qn_skin qn_skin_core qn_xml qn_base qn_test_support)
if(WIN32 AND TARGET ui_render_tests)
  add_dependencies(ui_render_tests skinrender)
  target_compile_definitions(ui_render_tests PRIVATE QN_SKINRENDER_EXE="$<TARGET_FILE:skinrender>")
endif()
