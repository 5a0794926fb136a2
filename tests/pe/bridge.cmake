# Windows-side programs of the bridge suite.
add_executable(bridge_client bridge/bridge_client.cpp)
set_target_properties(bridge_client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_compile_options(bridge_client PRIVATE -Wall -Wextra -Wno-cast-function-type)
