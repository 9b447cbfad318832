# `cpack` in a build tree makes a .deb for people who prefer the package
# manager. Such an installation carries a marker file, and the program then
# leaves updates to the package manager instead of replacing its own files.
set(CPACK_PACKAGE_NAME "glimmerly-light")
set(CPACK_PACKAGE_VENDOR "Norvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Shows what your coding agent is doing on a small USB traffic light")
set(CPACK_PACKAGE_CONTACT "Glimmerly Light <support@norvane.com>")
set(CPACK_GENERATOR "DEB")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window backend loads WebKitGTK at run time (dlopen), which the
# shared-library scan cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libwebkit2gtk-4.1-0")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/mark_package_manager.cmake")
include(CPack)
