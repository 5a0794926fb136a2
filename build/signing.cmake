# Authenticode signing of HARLUNE.dll and the setup program (build/signing.py).
# The configuration is resolved once, here, from build/settings.conf and the
# environment; the password is read only by the signing step, from the
# environment, and never passes through CMake. Gives:
#   HARLUNE_SIGNATURE          none, signed or timestamped: what the build does
#   HARLUNE_SIGN_BRIDGE        COMMAND ... to sign a freshly built HARLUNE.dll in
#                              place (empty when unsigned)
#   HARLUNE_CHECK_BRIDGE_SIGNED COMMAND ... that fails when a reused HARLUNE.dll
#                              carries no signature made with the configured
#                              certificate (empty when unsigned)
#   HARLUNE_SIGNING_DEPENDS    files whose change must stamp the payload again
#   harlune_sign_after_link(<target>)  signs the target's file right after its link
set(_signing ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/build/signing.py)
execute_process(COMMAND ${_signing} cmake
  OUTPUT_VARIABLE _signing_config ERROR_VARIABLE _signing_error RESULT_VARIABLE _signing_result)
if(NOT _signing_result EQUAL 0)
  message(FATAL_ERROR "Signing: ${_signing_error}")
endif()
foreach(_key CERT TIME TIMESTAMP_URL KIND)
  string(REGEX MATCH "(^|\n)${_key}=([^\n]*)" _ "${_signing_config}")
  set(_sign_${_key} "${CMAKE_MATCH_2}")
endforeach()
set(HARLUNE_SIGNATURE ${_sign_KIND})

# Any change of the configuration (or of the certificate file) links both files
# again, so that each is signed afresh, or left unsigned, from a clean link.
set(_signing_stamp_text "${_sign_KIND}\n${_sign_CERT}\n${_sign_TIME}\n${_sign_TIMESTAMP_URL}\n")
if(_sign_CERT)
  file(SHA256 ${_sign_CERT} _cert_digest)
  string(APPEND _signing_stamp_text "${_cert_digest}\n")
endif()
set(_signing_stamp ${CMAKE_BINARY_DIR}/signing.stamp)
file(CONFIGURE OUTPUT ${_signing_stamp} CONTENT "${_signing_stamp_text}")
set(HARLUNE_SIGNING_DEPENDS ${_signing_stamp} ${CMAKE_SOURCE_DIR}/build/signing.py)
if(TARGET harlune)
  set_property(TARGET harlune APPEND PROPERTY LINK_DEPENDS ${_signing_stamp})
endif()

set(HARLUNE_SIGN_BRIDGE)
set(HARLUNE_CHECK_BRIDGE_SIGNED)
set(_sign_arguments)
if(NOT HARLUNE_SIGNATURE STREQUAL "none")
  set(_sign_arguments --cert ${_sign_CERT} --time=${_sign_TIME} --timestamp-url=${_sign_TIMESTAMP_URL})
  set(HARLUNE_SIGN_BRIDGE COMMAND ${_signing} sign --file ${HARLUNE_BRIDGE_DLL} ${_sign_arguments})
  set(HARLUNE_CHECK_BRIDGE_SIGNED COMMAND ${_signing} require-signed --file ${HARLUNE_BRIDGE_DLL} --cert ${_sign_CERT})
endif()

function(harlune_sign_after_link target)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_signing_stamp})
  if(_sign_arguments)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${_signing} sign --file $<TARGET_FILE:${target}> ${_sign_arguments}
      VERBATIM)
  endif()
endfunction()
