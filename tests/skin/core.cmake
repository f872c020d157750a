# Tests of the portable skin core (package, settings and url file, locale table), and of reading the
# package from an executable's resources.
qn_test(skin_core_tests
  PORTABLE core_package_test.cpp core_settings_test.cpp core_locale_test.cpp
  DEPS qn_skin_core qn_xml qn_base)

# One program carries a package as RCDATA 900, the other carries none; the resource-only DLL holds an
# empty RCDATA 900.
qn_test(skin_resource_tests
  WINDOWS core_resource_win_test.cpp core_resource_win.rc
  DEPS qn_skin_core qn_base)
qn_test(skin_noresource_tests
  WINDOWS core_noresource_win_test.cpp
  DEPS qn_skin_core qn_base)
if(WIN32 AND TARGET skin_noresource_tests)
  add_library(skin_empty_resource MODULE core_empty_resource_win.rc)
  set_target_properties(skin_empty_resource PROPERTIES PREFIX "" LINKER_LANGUAGE C)
  target_link_options(skin_empty_resource PRIVATE -nostdlib -Wl,-e,0)
  add_dependencies(skin_noresource_tests skin_empty_resource)
endif()
