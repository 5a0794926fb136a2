# Windows-side programs of the setup suite: the run logic's tests against a fake
# Windows (GoogleTest, cross-built), and a stand-in powershell.exe for runs of the
# real setup program under wine.
# GoogleTest comes with the test tools (tools/deps.sh test); a release build on a
# machine without them leaves this program out.
if(NOT TARGET gtest AND EXISTS /usr/src/googletest/CMakeLists.txt)
  harlune_add_googletest(${CMAKE_BINARY_DIR}/googletest-pe)
  # Debian's mingw g++ has no std::mutex (win32 threads): GoogleTest's porting hook
  # supplies the one class that needs it.
  target_include_directories(gtest BEFORE PUBLIC ${CMAKE_CURRENT_LIST_DIR}/gtest-mingw)
endif()
if(TARGET gtest_main)
  add_executable(setup_run_test ${CMAKE_CURRENT_LIST_DIR}/setup_run_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_platform.cpp)
  target_link_libraries(setup_run_test PRIVATE setup_core gtest_main)
  target_include_directories(setup_run_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_options(setup_run_test PRIVATE -Wall -Wextra)
  set_target_properties(setup_run_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()

# A GUI-subsystem program: under wine a console program gets a conhost.exe that
# inherits its current directory (the setup's temporary folder) and can outlive it
# for a moment, which would keep that folder from being removed.
add_executable(stand_in_powershell ${CMAKE_CURRENT_LIST_DIR}/stand_in_powershell.cpp)
target_compile_definitions(stand_in_powershell PRIVATE UNICODE _UNICODE)
target_link_options(stand_in_powershell PRIVATE -municode -mwindows)
set_target_properties(stand_in_powershell PROPERTIES OUTPUT_NAME powershell
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/stand-in)

# Reads and answers the setup's message boxes in the tests under Xvfb.
add_executable(box_reader ${CMAKE_CURRENT_LIST_DIR}/box_reader.cpp)
target_compile_definitions(box_reader PRIVATE UNICODE _UNICODE)
target_link_options(box_reader PRIVATE -municode)
set_target_properties(box_reader PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# A setup program whose script carries a digest constant that is not its bridge
# library's: the release tests show that the real script refuses that payload.
if(EXISTS ${CMAKE_SOURCE_DIR}/installer/install.ps1 AND EXISTS ${CMAKE_SOURCE_DIR}/docs/Documentation.html.in)
  include(${CMAKE_SOURCE_DIR}/setup/setup_program.cmake)
  set(_wrong_dir ${CMAKE_BINARY_DIR}/tests/wrong-digest-payload)
  set(_built_payload ${CMAKE_BINARY_DIR}/payload)
  add_custom_command(
    OUTPUT ${_wrong_dir}/install.ps1 ${_wrong_dir}/HARLUNE.dll ${_wrong_dir}/Documentation.html
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_wrong_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${_built_payload}/HARLUNE.dll ${_built_payload}/Documentation.html ${_wrong_dir}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/build/fill_template.py
            --template ${CMAKE_SOURCE_DIR}/installer/install.ps1 --output ${_wrong_dir}/install.ps1
            --bridge ${_wrong_dir}/HARLUNE.dll
            --set BRIDGE_SHA256=0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF
    DEPENDS ${CMAKE_SOURCE_DIR}/installer/install.ps1 ${_built_payload}/HARLUNE.dll
            ${_built_payload}/Documentation.html ${CMAKE_SOURCE_DIR}/build/fill_template.py
    VERBATIM)
  add_custom_target(wrong_digest_payload DEPENDS ${_wrong_dir}/install.ps1 ${_wrong_dir}/HARLUNE.dll
                    ${_wrong_dir}/Documentation.html)
  add_dependencies(wrong_digest_payload payload)
  harlune_add_setup_program(setup_wrong_digest PAYLOAD_DIR ${_wrong_dir}
                            OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests DEPENDS wrong_digest_payload)
endif()
