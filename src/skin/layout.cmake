# Layout, pictures and text drawing. The pixel arithmetic and the name lookups are portable; decoding,
# fonts, text and the loader (which decodes) need GDI+.
qn_module(skin
  PORTABLE blend.cpp skin.cpp
  WINDOWS skin_win.cpp image_win.cpp gdiplus_win.cpp
  DEPS qn_skin_core qn_xml qn_base
  WIN_LIBS gdiplus ole32)
