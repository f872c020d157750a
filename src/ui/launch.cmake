# Game launch: direct start, shell start with elevation, and the "--qn-run" relay.
qn_module(ui_launch
  WINDOWS ${CMAKE_CURRENT_LIST_DIR}/launch_win.cpp
  DEPS qn_base)
