# Shared compile settings and the helpers every module's CMakeLists uses.
#
#   qn_module(<name> [PORTABLE <src>...] [WINDOWS <src>...] [POSIX <src>...] [DEPS <target>...] [WIN_LIBS <lib>...])
#     A static library qn_<name>. PORTABLE sources build everywhere, WINDOWS sources only in the MinGW
#     build (all Win32 calls live there), POSIX sources only in the native build (portable stand-ins).
#     In the native build a module with neither PORTABLE nor POSIX sources does not exist.
#
#   qn_test(<name> [PORTABLE <src>...] [WINDOWS <src>...] [DEPS <target>...])
#     A GoogleTest executable <name> registered with ctest. The native build compiles only PORTABLE
#     sources (tests that do not depend on UTF-16 or Win32); the Windows build compiles both and ctest
#     runs it under Wine.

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

function(qn_module name)
  cmake_parse_arguments(M "" "" "PORTABLE;WINDOWS;POSIX;DEPS;WIN_LIBS" ${ARGN})
  set(srcs ${M_PORTABLE})
  if(WIN32)
    list(APPEND srcs ${M_WINDOWS})
  else()
    if(NOT M_PORTABLE AND NOT M_POSIX)
      return()
    endif()
    list(APPEND srcs ${M_POSIX})
  endif()
  add_library(qn_${name} STATIC ${srcs})
  target_link_libraries(qn_${name} PUBLIC qn_options)
  foreach(dep IN LISTS M_DEPS)
    if(TARGET ${dep})
      target_link_libraries(qn_${name} PUBLIC ${dep})
    endif()
  endforeach()
  if(WIN32 AND M_WIN_LIBS)
    target_link_libraries(qn_${name} PUBLIC ${M_WIN_LIBS})
  endif()
endfunction()

function(qn_test name)
  cmake_parse_arguments(T "" "" "PORTABLE;WINDOWS;DEPS;LABELS" ${ARGN})
  set(srcs ${T_PORTABLE})
  if(WIN32)
    list(APPEND srcs ${T_WINDOWS})
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE qn_options gtest gtest_main)
  foreach(dep IN LISTS T_DEPS)
    if(TARGET ${dep})
      target_link_libraries(${name} PRIVATE ${dep})
    endif()
  endforeach()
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
