# Windows-side programs of the setup suite: the run logic's tests against a fake
# Windows (GoogleTest, cross-built), and a stand-in powershell.exe for runs of the
# real setup program under wine.
if(NOT TARGET gtest)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest-pe EXCLUDE_FROM_ALL)
  # Debian's mingw g++ has no std::mutex (win32 threads): GoogleTest's porting hook
  # supplies the one class that needs it.
  target_include_directories(gtest BEFORE PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/setup/gtest-mingw)
endif()

add_executable(setup_run_test setup/setup_run_test.cpp setup/fake_platform.cpp)
target_link_libraries(setup_run_test PRIVATE setup_core gtest_main)
target_include_directories(setup_run_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/setup)
target_compile_options(setup_run_test PRIVATE -Wall -Wextra)
set_target_properties(setup_run_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# A GUI-subsystem program: under wine a console program gets a conhost.exe that
# inherits its current directory (the setup's temporary folder) and can outlive it
# for a moment, which would keep that folder from being removed.
add_executable(stand_in_powershell setup/stand_in_powershell.cpp)
target_compile_definitions(stand_in_powershell PRIVATE UNICODE _UNICODE)
target_link_options(stand_in_powershell PRIVATE -municode -mwindows)
set_target_properties(stand_in_powershell PROPERTIES OUTPUT_NAME powershell
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/stand-in)

# Reads and answers the setup's message boxes in the tests under Xvfb.
add_executable(box_reader setup/box_reader.cpp)
target_compile_definitions(box_reader PRIVATE UNICODE _UNICODE)
target_link_options(box_reader PRIVATE -municode)
set_target_properties(box_reader PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
