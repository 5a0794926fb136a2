# The system test's setup program and its bundle, out/system-test/.
# The setup program is made by the release's own steps from the release's payload
# (the same bridge library, script template and page template); only the two
# supported library digests are those of the stand-in Motorola libraries, so that
# the real script accepts them. The shipped settings are not touched.
# The bundle holds everything that a run of the scenarios needs, here under wine
# or on a Windows machine: that setup program and its payload, the stand-in
# libraries, the CPS stand-in, the scenario driver with its README, the kit's
# shared routines (Kit.psm1, its window helpers Kit.cs, and the product's names,
# Product.psd1) and the radio simulator.
set(HARLUNE_SYSTEM_PAYLOAD_DIR ${CMAKE_BINARY_DIR}/system-test-payload)
set(HARLUNE_SYSTEM_BUNDLE_DIR ${_out_dir}/system-test CACHE PATH "Folder that receives the system-test bundle")
set(_stamp ${_fill} --digest VCOMESBP_SHA256=$<TARGET_FILE:standin_esbep>
           --digest VCOMSBEP_SHA256=$<TARGET_FILE:standin_sbep>)
set(_stamp_depends standin_esbep standin_sbep $<TARGET_FILE:standin_esbep> $<TARGET_FILE:standin_sbep>
    ${CMAKE_SOURCE_DIR}/build/fill_template.py ${CMAKE_SOURCE_DIR}/build/settings.conf)
add_custom_command(
  OUTPUT ${HARLUNE_SYSTEM_PAYLOAD_DIR}/HARLUNE.dll ${HARLUNE_SYSTEM_PAYLOAD_DIR}/install.ps1
         ${HARLUNE_SYSTEM_PAYLOAD_DIR}/Documentation.html
  COMMAND ${CMAKE_COMMAND} -E make_directory ${HARLUNE_SYSTEM_PAYLOAD_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${HARLUNE_PAYLOAD_DIR}/HARLUNE.dll ${HARLUNE_SYSTEM_PAYLOAD_DIR}/HARLUNE.dll
  COMMAND ${_stamp} --template ${HARLUNE_INSTALLER_TEMPLATE} --bridge ${HARLUNE_SYSTEM_PAYLOAD_DIR}/HARLUNE.dll
          --output ${HARLUNE_SYSTEM_PAYLOAD_DIR}/install.ps1
  COMMAND ${_stamp} --template ${HARLUNE_DOCS_TEMPLATE} --signature ${HARLUNE_SIGNATURE}
          --output ${HARLUNE_SYSTEM_PAYLOAD_DIR}/Documentation.html
  DEPENDS payload ${HARLUNE_PAYLOAD_DIR}/HARLUNE.dll ${HARLUNE_INSTALLER_TEMPLATE} ${HARLUNE_DOCS_TEMPLATE}
          ${_stamp_depends}
  VERBATIM)
add_custom_target(system_test_payload DEPENDS ${HARLUNE_SYSTEM_PAYLOAD_DIR}/install.ps1)
harlune_add_setup_program(setup_system_test PAYLOAD_DIR ${HARLUNE_SYSTEM_PAYLOAD_DIR}
                          OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/system-test DEPENDS system_test_payload)

set(_bundle_files
  $<TARGET_FILE:standin_esbep> $<TARGET_FILE:standin_sbep> $<TARGET_FILE:gp300>
  ${CMAKE_SOURCE_DIR}/tests/system/Invoke-SystemTest.ps1 ${CMAKE_SOURCE_DIR}/tests/system/README.md
  ${CMAKE_SOURCE_DIR}/tests/system/Kit.psm1 ${CMAKE_SOURCE_DIR}/tests/system/Kit.cs
  ${CMAKE_SOURCE_DIR}/tests/support/Product.psd1
  ${CMAKE_SOURCE_DIR}/tools/radio-sim/radiosim.py ${CMAKE_SOURCE_DIR}/tests/system/radio.json
  ${CMAKE_SOURCE_DIR}/build/settings.conf)
add_custom_command(
  OUTPUT ${HARLUNE_SYSTEM_BUNDLE_DIR}/harlune-setup-test.exe
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${HARLUNE_SYSTEM_BUNDLE_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${HARLUNE_SYSTEM_BUNDLE_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${_bundle_files} ${HARLUNE_SYSTEM_BUNDLE_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${HARLUNE_SYSTEM_PAYLOAD_DIR} ${HARLUNE_SYSTEM_BUNDLE_DIR}/payload
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:setup_system_test> ${HARLUNE_SYSTEM_BUNDLE_DIR}/harlune-setup-test.exe
  DEPENDS setup_system_test $<TARGET_FILE:setup_system_test> standin_esbep standin_sbep gp300
          ${_bundle_files}
  VERBATIM)
add_custom_target(system_test_bundle ALL DEPENDS ${HARLUNE_SYSTEM_BUNDLE_DIR}/harlune-setup-test.exe)
