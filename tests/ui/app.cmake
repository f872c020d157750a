# The status display and the feed panel as pure mappings (also native).
qn_test(ui_status_tests
  PORTABLE ${CMAKE_CURRENT_LIST_DIR}/status_test.cpp ${CMAKE_CURRENT_LIST_DIR}/feed_panel_test.cpp
  DEPS qn_ui_app qn_feed qn_engine qn_skin qn_skin_core qn_xml qn_base)

# The main window on the test display, against the loopback servers, with the stand-in game of the launch
# tests. Screenshots land in tests/ui/screens.
qn_test(ui_app_tests
  WINDOWS ${CMAKE_CURRENT_LIST_DIR}/app_window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/app_actions_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_feed_test.cpp ${CMAKE_CURRENT_LIST_DIR}/app_access_test.cpp
  DEPS qn_ui_app qn_skin_folder qn_engine qn_feed qn_webview qn_skin qn_skin_core qn_xml qn_base
       qn_test_support)
if(TARGET ui_app_tests)
  add_dependencies(ui_app_tests qn_test_game)
endif()
