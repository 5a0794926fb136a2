# Loads build/settings.conf into HARLUNE_<KEY> variables.
set(HARLUNE_SETTINGS_FILE "${CMAKE_CURRENT_LIST_DIR}/settings.conf")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${HARLUNE_SETTINGS_FILE}")
file(STRINGS "${HARLUNE_SETTINGS_FILE}" _harlune_lines REGEX "^[A-Z0-9_]+=")
foreach(_line IN LISTS _harlune_lines)
  string(REGEX MATCH "^([A-Z0-9_]+)=(.*)$" _ "${_line}")
  set(HARLUNE_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
