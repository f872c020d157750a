# The questions to the user on the test display: the notice and files-in-use dialogs, the elevation and
# retry questions, against real update runs (games published with the engine tests' publishing script,
# files held by the inuse tests' child program). Screenshots land in tests/ui/screens.
qn_test(ui_dialog_tests
  WINDOWS ${CMAKE_CURRENT_LIST_DIR}/dialogs_test.cpp
  DEPS qn_ui_app qn_skin_folder qn_engine qn_inuse qn_feed qn_webview qn_skin qn_skin_core qn_xml qn_base
       qn_test_support)
if(TARGET ui_dialog_tests)
  add_dependencies(ui_dialog_tests qn_test_game qn_test_child)
  target_compile_definitions(ui_dialog_tests PRIVATE
    QN_PUBLISH_SCRIPT="${CMAKE_SOURCE_DIR}/tests/engine/publish.py")
endif()
