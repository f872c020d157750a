# quenlor-tool upload through rclone against nginx's WebDAV on loopback.
if(NOT WIN32 AND TARGET quenlor-tool)
  add_test(NAME native.tool_upload COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/upload_test.sh $<TARGET_FILE:quenlor-tool>)
  set_tests_properties(native.tool_upload PROPERTIES LABELS native TIMEOUT 300)
endif()
