# Pictures, text and the layout loader. The pixel arithmetic also runs natively.
set(layout_windows_tests layout_fixtures_win.cpp layout_image_test.cpp layout_text_test.cpp)
if(TARGET qn_skin_core AND TARGET qn_xml)  # interim: the loader links the package, locale and XML reader
  list(APPEND layout_windows_tests layout_load_test.cpp)
endif()
qn_test(skin_layout_tests
  PORTABLE layout_blend_test.cpp
  WINDOWS ${layout_windows_tests}
  DEPS qn_skin qn_skin_core qn_xml qn_base qn_skin_folder qn_test_support)
