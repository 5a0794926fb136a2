# Windows-side programs of the system test: the CPS stand-in gp300.exe and two
# stand-ins for the Motorola libraries (the stand-in client library built twice,
# each with a label of its own, so that the two files have different digests).
set(HARLUNE_SYSTEM_PROGRAMS_DIR ${CMAKE_BINARY_DIR}/tests/system)
add_executable(gp300 ${CMAKE_CURRENT_LIST_DIR}/gp300.cpp)
# The serial suite's device client (tests/serial/win).
target_include_directories(gp300 PRIVATE ${CMAKE_SOURCE_DIR}/tests/serial/win)
target_compile_options(gp300 PRIVATE -Wall -Wextra -Wno-cast-function-type)
target_link_options(gp300 PRIVATE -s)
set_target_properties(gp300 PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${HARLUNE_SYSTEM_PROGRAMS_DIR})

harlune_add_standin(standin_esbep VComESbp ${HARLUNE_SYSTEM_PROGRAMS_DIR} LABEL "ESBEP stand-in")
harlune_add_standin(standin_sbep VComSbep ${HARLUNE_SYSTEM_PROGRAMS_DIR} LABEL "SBEP stand-in")
