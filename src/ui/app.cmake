# The application object and its main window. The status and feed-panel mappings are portable so they are
# tested without a window too; everything with a window is Windows only.
qn_module(ui_app
  PORTABLE status.cpp feed_panel.cpp accessible.cpp
  WINDOWS app_win.cpp status_win.cpp feed_panel_win.cpp game_launch_win.cpp dialogs_win.cpp accessible_win.cpp
  DEPS qn_ui_render qn_ui_launch qn_engine qn_feed qn_webview qn_inuse qn_skin qn_skin_core qn_base
  WIN_LIBS user32 gdi32 oleacc)
