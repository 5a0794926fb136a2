# Windows-side programs of the serial suite: the device driver program that the
# end-to-end tests script, and the bridge-versus-direct benchmark.
foreach(_program serial_driver serial_bench)
  add_executable(${_program} ${CMAKE_CURRENT_LIST_DIR}/${_program}.cpp)
  set_target_properties(${_program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${_program} PRIVATE -Wall -Wextra -Wno-cast-function-type)
endforeach()
