# Included by src/CMakeLists.txt after every module, because the executable links them all.
# Startup, run modes and the application run.
qn_module(app_main
  WINDOWS ${CMAKE_CURRENT_LIST_DIR}/startup_win.cpp ${CMAKE_CURRENT_LIST_DIR}/run_win.cpp
  DEPS qn_ui_app qn_ui_launch qn_inuse qn_webview qn_skin qn_skin_core qn_base
  WIN_LIBS ole32)

if(WIN32)
  # quenlor.exe carries a skin package (resource 900) packed from a skin folder at build time. The package is
  # loaded with the patcher's own loader during the build, so a skin the patcher would refuse fails here.
  set(QN_SKIN_DIR "${CMAKE_SOURCE_DIR}/skins/sample" CACHE PATH "The skin folder packed into quenlor.exe")
  set(QN_SKIN_CHECKER "" CACHE FILEPATH
      "A skincheck.exe that this host can run, for an i686 build on a host that cannot run 32-bit programs")
  find_program(QN_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(QN_PYTHON3 NAMES python3 REQUIRED)

  # Which checker can run here: the build's own, one given from outside, or one built for x86_64 on the side.
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(can_run_own ON)
  else()
    execute_process(COMMAND bash -c ". '${CMAKE_SOURCE_DIR}/scripts/wine-env' '' && qn_can_run_i386"
                    RESULT_VARIABLE i386_result OUTPUT_QUIET ERROR_QUIET)
    if(i386_result EQUAL 0)
      set(can_run_own ON)
    else()
      set(can_run_own OFF)
    endif()
  endif()
  set(checker_depends "")
  if(QN_SKIN_CHECKER)
    set(checker "${QN_SKIN_CHECKER}")
  elseif(can_run_own)
    set(checker "$<TARGET_FILE:skincheck>")
    set(checker_depends skincheck)
  else()
    include(ExternalProject)
    set(side_build ${CMAKE_BINARY_DIR}/skincheck-x86_64)
    ExternalProject_Add(skincheck_x86_64
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${side_build}
      CMAKE_ARGS -G Ninja -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-x86_64.cmake
                 -DQN_PRODUCT_ONLY=ON -DCMAKE_BUILD_TYPE=Release
      BUILD_COMMAND ${CMAKE_COMMAND} --build ${side_build} --target skincheck
      BUILD_BYPRODUCTS ${side_build}/tools/skinpack/skincheck.exe
      INSTALL_COMMAND ""
      BUILD_ALWAYS OFF)
    set(checker ${side_build}/tools/skinpack/skincheck.exe)
    set(checker_depends skincheck_x86_64)
  endif()
  if(TARGET wine_prefix)
    list(APPEND checker_depends wine_prefix)
  endif()

  file(GLOB skin_files CONFIGURE_DEPENDS ${QN_SKIN_DIR}/*)
  set(exe_binary_dir ${CMAKE_BINARY_DIR}/src/app)
  set(package ${exe_binary_dir}/skin.qnsk)
  add_custom_command(OUTPUT ${package}
    COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/skinpack/skinpack.py ${QN_SKIN_DIR} ${package}.unchecked
    COMMAND ${CMAKE_SOURCE_DIR}/tools/skinpack/check-skin ${CMAKE_BINARY_DIR}/wineprefix ${checker}
            ${package}.unchecked
    COMMAND ${CMAKE_COMMAND} -E rename ${package}.unchecked ${package}
    DEPENDS ${skin_files} ${CMAKE_SOURCE_DIR}/tools/skinpack/skinpack.py ${checker_depends}
    COMMENT "Packing and checking the skin ${QN_SKIN_DIR}"
    VERBATIM)

  # The window icon comes from the skin folder; a skin without one gets the sample's.
  if(EXISTS ${QN_SKIN_DIR}/icon.ico)
    set(QN_ICON_FILE ${QN_SKIN_DIR}/icon.ico)
  else()
    set(QN_ICON_FILE ${CMAKE_SOURCE_DIR}/skins/sample/icon.ico)
  endif()
  set(QN_MANIFEST_FILE ${CMAKE_CURRENT_LIST_DIR}/quenlor.manifest)
  set(QN_PACKAGE_FILE ${package})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/quenlor.rc.in ${exe_binary_dir}/quenlor.rc @ONLY)
  set_source_files_properties(${exe_binary_dir}/quenlor.rc PROPERTIES
    OBJECT_DEPENDS "${package};${QN_ICON_FILE};${QN_MANIFEST_FILE}")

  add_executable(quenlor WIN32 ${CMAKE_CURRENT_LIST_DIR}/main_win.cpp ${exe_binary_dir}/quenlor.rc)
  target_link_libraries(quenlor PRIVATE qn_app_main)
  target_link_options(quenlor PRIVATE -municode -mwindows)
  set_target_properties(quenlor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${exe_binary_dir})
endif()
