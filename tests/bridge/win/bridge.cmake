# Windows-side programs of the bridge suite: the export surface's test, which calls
# the bridge through the stand-in's import list, and the client of the log tests.
add_executable(surface_test ${CMAKE_CURRENT_LIST_DIR}/surface_test.cpp)
target_include_directories(surface_test PRIVATE ${HARLUNE_TEST_SUPPORT_WIN})
add_executable(bridge_client ${CMAKE_CURRENT_LIST_DIR}/bridge_client.cpp)
foreach(_program surface_test bridge_client)
  set_target_properties(${_program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${_program} PRIVATE -Wall -Wextra -Wno-cast-function-type)
endforeach()
