# Layout, pictures and text drawing. The pixel arithmetic, the name lookups and the loader are portable;
# decoding, fonts and text need GDI+. The native build decodes with a stand-in that reads only a picture's
# header (format and size), so the loader runs natively for the operators' tool and the fuzzer.
qn_module(skin
  PORTABLE blend.cpp scale.cpp skin.cpp skin_load.cpp skin_check.cpp
  WINDOWS image_win.cpp gdiplus_win.cpp
  POSIX image_posix.cpp
  DEPS qn_skin_core qn_xml qn_base
  WIN_LIBS gdiplus ole32)
