# HttpGet against a bare WinHTTP loop; bench/http.sh runs it beside curl and aria2c on one local nginx.
if(TARGET qn_net)
  add_executable(http_bench ${CMAKE_SOURCE_DIR}/bench/win/http_bench.cpp)
  target_link_libraries(http_bench PRIVATE qn_options qn_net qn_base)
  target_compile_options(http_bench PRIVATE -O2)
  target_link_options(http_bench PRIVATE -municode)
endif()
