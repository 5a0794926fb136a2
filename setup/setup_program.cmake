# Builds a setup program around a folder of stamped payload files:
#   harlune_add_setup_program(<target> PAYLOAD_DIR <dir> [OUTPUT_DIRECTORY <dir>] [DEPENDS <targets...>])
# The folder holds install.ps1, HARLUNE.dll and Documentation.html; they are
# embedded in that order as the program's payload set. Its resources are the
# version block and the application manifest. The run logic comes from
# the setup_core library (setup/CMakeLists.txt).
include_guard(GLOBAL)

set(HARLUNE_SETUP_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
set(HARLUNE_SETUP_GENERATED_DIR ${CMAKE_BINARY_DIR}/setup-generated CACHE INTERNAL "")
configure_file(${HARLUNE_SETUP_SOURCE_DIR}/identity.h.in ${HARLUNE_SETUP_GENERATED_DIR}/identity.h @ONLY)
configure_file(${HARLUNE_SETUP_SOURCE_DIR}/version.rc.in ${HARLUNE_SETUP_GENERATED_DIR}/version.rc @ONLY)
configure_file(${HARLUNE_SETUP_SOURCE_DIR}/manifest.rc.in ${HARLUNE_SETUP_GENERATED_DIR}/manifest.rc @ONLY)

function(harlune_add_setup_program target)
  cmake_parse_arguments(ARG "" "PAYLOAD_DIR;OUTPUT_DIRECTORY" "DEPENDS" ${ARGN})
  set(_names install.ps1 HARLUNE.dll Documentation.html)
  set(_files)
  set(_arguments)
  foreach(_name IN LISTS _names)
    list(APPEND _files ${ARG_PAYLOAD_DIR}/${_name})
    list(APPEND _arguments ${_name}=${ARG_PAYLOAD_DIR}/${_name})
  endforeach()
  set(_source ${CMAKE_CURRENT_BINARY_DIR}/${target}_payload.cpp)
  add_custom_command(
    OUTPUT ${_source}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/build/embed_payload.py --output ${_source} ${_arguments}
    DEPENDS ${_files} ${CMAKE_SOURCE_DIR}/build/embed_payload.py
    VERBATIM)
  add_executable(${target} WIN32 ${HARLUNE_SETUP_SOURCE_DIR}/main.cpp ${_source}
                 ${HARLUNE_SETUP_GENERATED_DIR}/version.rc ${HARLUNE_SETUP_GENERATED_DIR}/manifest.rc)
  set_property(SOURCE ${HARLUNE_SETUP_GENERATED_DIR}/manifest.rc APPEND PROPERTY
               OBJECT_DEPENDS ${HARLUNE_SETUP_SOURCE_DIR}/setup.manifest)
  target_link_libraries(${target} PRIVATE setup_core)
  # A fixed image base and no time stamp (set for every PE file) keep two builds
  # byte-identical; -s leaves out the symbols and the C runtime's debug sections.
  target_link_options(${target} PRIVATE -municode -mwindows -s -Wl,--image-base,0x400000)
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
endfunction()
