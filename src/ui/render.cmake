# The frame renderer: the picture pass is portable (so its geometry is tested natively too); the text
# pass needs GDI+.
qn_module(ui_render
  PORTABLE render.cpp
  WINDOWS render_win.cpp
  DEPS qn_skin qn_skin_core qn_base
  WIN_LIBS gdiplus)
