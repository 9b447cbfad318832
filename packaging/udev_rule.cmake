# Runs at install time. udev reads no rule under an install prefix, so the
# install says how to put the serial access rule in place by hand; the .deb
# carries it in /usr/lib/udev/rules.d (see mark_package_manager.cmake).
set(rule "${CMAKE_INSTALL_PREFIX}/${GLIMMERLY_RESOURCE_DIR}/udev/70-glimmerly-light.rules")
message(STATUS "Serial access to the light and to the USB status lights without the dialout group (systemd-logind):\n"
  "  sudo install -m 644 \"${rule}\" /etc/udev/rules.d/\n"
  "  sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=tty --subsystem-match=hidraw\n"
  "Without logind: sudo usermod -aG dialout $USER, then log in again.")
