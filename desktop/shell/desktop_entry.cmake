# Writes the application menu entry at install time (see CMakeLists.txt):
# Exec is the installed program under the prefix chosen for this install.
if(IS_ABSOLUTE "${GLIMMERLY_BINDIR}")
  set(exec "${GLIMMERLY_BINDIR}/glimmerly-light")
else()
  set(exec "${CMAKE_INSTALL_PREFIX}/${GLIMMERLY_BINDIR}/glimmerly-light")
endif()
# Exec quoting of desktop entries: '%' doubled; a path with reserved
# characters goes in double quotes with " ` $ \ escaped, and every
# backslash is doubled once more by the string escapes.
string(REPLACE "%" "%%" exec "${exec}")
if(exec MATCHES "[ \t\"'\\\\<>~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
  string(REGEX REPLACE "([\"`$])" "\\\\\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
set(GLIMMERLY_DESKTOP_EXEC "${exec}")
configure_file("${GLIMMERLY_DESKTOP_TEMPLATE}" "${GLIMMERLY_DESKTOP_OUTPUT}" @ONLY)
