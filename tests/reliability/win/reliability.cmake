# Windows-side program of the reliability suite: the soak's long-running driver.
add_executable(soak_driver ${CMAKE_CURRENT_LIST_DIR}/soak_driver.cpp)
# The serial suite's device client and command text (tests/serial/win).
target_include_directories(soak_driver PRIVATE ${CMAKE_SOURCE_DIR}/tests/serial/win)
set_target_properties(soak_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_compile_options(soak_driver PRIVATE -Wall -Wextra -Wno-cast-function-type)
