# Shared compile settings and the helpers every module's CMakeLists uses.
#
#   qn_module(<name> [PORTABLE <src>...] [WINDOWS <src>...] [POSIX <src>...] [DEPS <target>...] [WIN_LIBS <lib>...])
#     A static library qn_<name>. PORTABLE sources build everywhere, WINDOWS sources only in the MinGW
#     build (all Win32 calls live there), POSIX sources only in the native build (portable stand-ins).
#     In the native build a module with neither PORTABLE nor POSIX sources does not exist.
#
#   qn_test(<name> [PORTABLE <src>...] [WINDOWS <src>...] [DEPS <target>...] [WIN_DEPS <target>...])
#     A GoogleTest executable <name> registered with ctest. The native build compiles only PORTABLE
#     sources (tests that do not depend on UTF-16 or Win32); the Windows build compiles both and ctest
#     runs it under Wine. WIN_DEPS are targets only the Windows build has that are not modules (test
#     helpers of the tools).
#
#   DEPS are linked once every directory has been read, so a module may name one declared after it. A name
#   that is neither a target nor a module of the other build stops the configuration: a misspelled
#   dependency must not vanish silently.

set(QN_SOURCE_ROOT ${CMAKE_SOURCE_DIR})

add_library(qn_options INTERFACE)
target_include_directories(qn_options INTERFACE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(qn_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(WIN32)
  target_compile_definitions(qn_options INTERFACE UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601
                             _WIN32_IE=0x0800)
  # One static executable: no MinGW DLL has to travel with the patcher.
  target_link_options(qn_options INTERFACE -static -static-libgcc -static-libstdc++)
else()
  if(QN_SANITIZE AND NOT QN_BENCH)
    target_compile_options(qn_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                           -fno-omit-frame-pointer)
    target_link_options(qn_options INTERFACE -fsanitize=address,undefined)
  endif()
  if(QN_FUZZ)
    target_compile_options(qn_options INTERFACE -fsanitize=fuzzer-no-link)
  endif()
endif()

# Keeps a target's dependencies (then its system libraries) for _qn_link_dependencies.
function(_qn_record_dependencies target scope deps libs)
  set_property(GLOBAL APPEND PROPERTY QN_DEPENDENT_TARGETS ${target})
  set_property(GLOBAL PROPERTY QN_DEPS_SCOPE_${target} ${scope})
  set_property(GLOBAL PROPERTY QN_DEPS_${target} ${deps})
  set_property(GLOBAL PROPERTY QN_LIBS_${target} ${libs})
endfunction()

# Runs once the top-level directory has been read: every module and test target exists by then.
function(_qn_link_dependencies)
  get_property(targets GLOBAL PROPERTY QN_DEPENDENT_TARGETS)
  get_property(absent GLOBAL PROPERTY QN_ABSENT_MODULES)
  foreach(target IN LISTS targets)
    get_property(scope GLOBAL PROPERTY QN_DEPS_SCOPE_${target})
    get_property(deps GLOBAL PROPERTY QN_DEPS_${target})
    get_property(libs GLOBAL PROPERTY QN_LIBS_${target})
    foreach(dep IN LISTS deps)
      if(TARGET ${dep})
        target_link_libraries(${target} ${scope} ${dep})
      elseif(NOT dep IN_LIST absent)
        message(FATAL_ERROR "${target}: unknown dependency '${dep}': no target and no module of that name")
      endif()
    endforeach()
    if(libs)
      target_link_libraries(${target} ${scope} ${libs})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL _qn_link_dependencies)

function(qn_module name)
  cmake_parse_arguments(M "" "" "PORTABLE;WINDOWS;POSIX;DEPS;WIN_LIBS" ${ARGN})
  set(srcs ${M_PORTABLE})
  if(WIN32)
    list(APPEND srcs ${M_WINDOWS})
  else()
    if(NOT M_PORTABLE AND NOT M_POSIX)
      # Known, so that the modules that name it do not take it for a misspelling.
      set_property(GLOBAL APPEND PROPERTY QN_ABSENT_MODULES qn_${name})
      return()
    endif()
    list(APPEND srcs ${M_POSIX})
  endif()
  add_library(qn_${name} STATIC ${srcs})
  target_link_libraries(qn_${name} PUBLIC qn_options)
  set(libs "")
  if(WIN32)
    set(libs ${M_WIN_LIBS})
  endif()
  _qn_record_dependencies(qn_${name} PUBLIC "${M_DEPS}" "${libs}")
endfunction()

function(qn_test name)
  cmake_parse_arguments(T "" "" "PORTABLE;WINDOWS;DEPS;WIN_DEPS;LABELS" ${ARGN})
  set(srcs ${T_PORTABLE})
  if(WIN32)
    list(APPEND srcs ${T_WINDOWS})
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE qn_options gtest gtest_main)
  set(deps ${T_DEPS})
  if(WIN32)
    list(APPEND deps ${T_WIN_DEPS})
  endif()
  _qn_record_dependencies(${name} PRIVATE "${deps}" "")
  target_compile_definitions(${name} PRIVATE QN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(WIN32)
    set(label win)
  else()
    set(label native)
  endif()
  add_test(NAME ${label}.${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${label}.${name} PROPERTIES LABELS "${label};${T_LABELS}" TIMEOUT 900)
  if(WIN32)
    set_property(TEST ${label}.${name} APPEND PROPERTY ENVIRONMENT "WINEPREFIX=${QN_WINEPREFIX}")
  endif()
endfunction()
