# Run by `cmake --install` (CMAKE_INSTALL_PREFIX is then that install's prefix,
# --prefix included): writes the desktop entry with the installed absolute path
# of ostrend-launch, since a menu finds a bare program name only on its own PATH.
# Takes OSTREND_BINDIR, OSTREND_DESKTOP_IN and OSTREND_DESKTOP_OUT.
set(bindir "${OSTREND_BINDIR}")
if(NOT IS_ABSOLUTE "${bindir}")
  set(bindir "${CMAKE_INSTALL_PREFIX}/${bindir}")
endif()
set(launch "${bindir}/ostrend-launch")
# Exec= takes the path as one quoted argument: inside the quotes \ " ` $ are
# escaped with a backslash, then the value's own string escaping doubles every
# backslash, and % is written %% (a field code otherwise).
string(REPLACE "\\" "\\\\" launch "${launch}")
string(REPLACE "\"" "\\\"" launch "${launch}")
string(REPLACE "`" "\\`" launch "${launch}")
string(REPLACE "$" "\\$" launch "${launch}")
string(REPLACE "\\" "\\\\" launch "${launch}")
string(REPLACE "%" "%%" launch "${launch}")
set(OSTREND_LAUNCH_EXEC "\"${launch}\"")
configure_file("${OSTREND_DESKTOP_IN}" "${OSTREND_DESKTOP_OUT}" @ONLY)
