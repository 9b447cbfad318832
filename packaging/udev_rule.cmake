# Runs at install time. A system install (the .deb, prefix /usr) puts the
# serial access rule where udev reads it; any other prefix (a user's
# ~/.local, say) cannot, so the install says how to put it there by hand.
set(rule "${CMAKE_INSTALL_PREFIX}/${GLIMMERLY_RESOURCE_DIR}/udev/70-glimmerly-light.rules")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  file(INSTALL "${GLIMMERLY_UDEV_RULE}" DESTINATION "$ENV{DESTDIR}/usr/lib/udev/rules.d")
else()
  message(STATUS "Serial access to the light without the dialout group (systemd-logind):\n"
    "  sudo install -m 644 \"${rule}\" /etc/udev/rules.d/\n"
    "  sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=tty\n"
    "Without logind: sudo usermod -aG dialout $USER, then log in again.")
endif()
