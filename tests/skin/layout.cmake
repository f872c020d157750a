# Pictures, text and the layout loader. The pixel arithmetic, picture sizes and the loader's texts also
# run natively (where pictures go through the header reader).
qn_test(skin_layout_tests
  PORTABLE layout_blend_test.cpp layout_both_builds_test.cpp
  WINDOWS layout_fixtures_win.cpp layout_image_test.cpp layout_text_test.cpp layout_load_test.cpp
  DEPS qn_skin qn_skin_core qn_xml qn_base qn_test_support
  WIN_DEPS qn_skin_folder)
