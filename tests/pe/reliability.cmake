# Windows-side program of the reliability suite: the soak's long-running driver.
add_executable(soak_driver reliability/soak_driver.cpp)
set_target_properties(soak_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_compile_options(soak_driver PRIVATE -Wall -Wextra -Wno-cast-function-type)
