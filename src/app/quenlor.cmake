# Included by src/CMakeLists.txt after every module, because the executable links them all.
# Startup, run modes and the application run.
qn_module(app_main
  WINDOWS ${CMAKE_CURRENT_LIST_DIR}/startup_win.cpp ${CMAKE_CURRENT_LIST_DIR}/run_win.cpp
  DEPS qn_ui_app qn_ui_launch qn_inuse qn_webview qn_skin qn_skin_core qn_base
  WIN_LIBS ole32)

if(WIN32)
  # quenlor.exe carries a skin package (resource 900) packed from a skin folder at build time by the operators'
  # tool, which loads it with the patcher's own loader first, so a skin the patcher would refuse fails here.
  # The tool is a native program: taken from QN_TOOL, or built on the side with the host compiler.
  set(QN_SKIN_DIR "${CMAKE_SOURCE_DIR}/skins/sample" CACHE PATH "The skin folder packed into quenlor.exe")
  set(QN_TOOL "" CACHE FILEPATH "A quenlor-tool this host can run; empty: built here with the host compiler")
  set(QN_VERSION "1.0.0.0" CACHE STRING "quenlor.exe's version (four numbers)")
  if(QN_TOOL)
    set(tool "${QN_TOOL}")
    set(tool_depends "${QN_TOOL}")
  else()
    include(ExternalProject)
    set(tool_build ${CMAKE_BINARY_DIR}/tool-native)
    # Always asked to build (a quick no-op when nothing changed), so a change to the tool or the loader
    # reaches the package.
    ExternalProject_Add(quenlor_tool_native
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${tool_build}
      CMAKE_ARGS -G Ninja -DCMAKE_BUILD_TYPE=Release -DQN_TESTS=OFF -DQN_SANITIZE=OFF
      BUILD_COMMAND ${CMAKE_COMMAND} --build ${tool_build} --target quenlor-tool
      BUILD_BYPRODUCTS ${tool_build}/bin/quenlor-tool
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON)
    set(tool ${tool_build}/bin/quenlor-tool)
    set(tool_depends quenlor_tool_native)
  endif()
  # For the tests that run the tool on this build's programs.
  set_property(GLOBAL PROPERTY QN_TOOL_EXE "${tool}")
  set_property(GLOBAL PROPERTY QN_TOOL_DEPENDS "${tool_depends}")

  file(GLOB skin_files CONFIGURE_DEPENDS ${QN_SKIN_DIR}/*)
  set(exe_binary_dir ${CMAKE_BINARY_DIR}/src/app)
  set(package ${exe_binary_dir}/skin.qnsk)
  add_custom_command(OUTPUT ${package}
    COMMAND ${tool} skin pack ${QN_SKIN_DIR} -o ${package}
    DEPENDS ${skin_files} ${tool_depends}
    COMMENT "Packing the skin ${QN_SKIN_DIR} and loading it with the patcher's loader"
    VERBATIM)

  # The window icon comes from the skin folder; a skin without one gets the sample's.
  if(EXISTS ${QN_SKIN_DIR}/icon.ico)
    set(QN_ICON_FILE ${QN_SKIN_DIR}/icon.ico)
  else()
    set(QN_ICON_FILE ${CMAKE_SOURCE_DIR}/skins/sample/icon.ico)
  endif()
  set(QN_MANIFEST_FILE ${CMAKE_CURRENT_LIST_DIR}/quenlor.manifest)
  set(QN_PACKAGE_FILE ${package})
  string(REPLACE "." "," QN_VERSION_COMMAS "${QN_VERSION}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/quenlor.rc.in ${exe_binary_dir}/quenlor.rc @ONLY)
  set_source_files_properties(${exe_binary_dir}/quenlor.rc PROPERTIES
    OBJECT_DEPENDS "${package};${QN_ICON_FILE};${QN_MANIFEST_FILE}")

  add_executable(quenlor WIN32 ${CMAKE_CURRENT_LIST_DIR}/main_win.cpp ${exe_binary_dir}/quenlor.rc)
  target_link_libraries(quenlor PRIVATE qn_app_main)
  target_link_options(quenlor PRIVATE -municode -mwindows)
  set_target_properties(quenlor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${exe_binary_dir})
endif()
