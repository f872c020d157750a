# Game launch tests, with a stand-in game that records how it was started.
if(WIN32)
  add_executable(qn_test_game ${CMAKE_CURRENT_LIST_DIR}/launch_test_game.cpp)
  target_link_libraries(qn_test_game PRIVATE qn_options qn_base)
  target_link_options(qn_test_game PRIVATE -municode)
endif()
qn_test(launch_tests
  WINDOWS ${CMAKE_CURRENT_LIST_DIR}/launch_win_test.cpp
  DEPS qn_ui_launch qn_base qn_test_support)
if(TARGET launch_tests)
  add_dependencies(launch_tests qn_test_game)
endif()
