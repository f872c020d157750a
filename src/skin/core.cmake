# The portable core of the skin: package, settings and url file, locale table.
qn_module(skin_core
  PORTABLE package.cpp settings.cpp locale.cpp
  WINDOWS package_win.cpp locale_win.cpp
  DEPS qn_xml qn_base)
