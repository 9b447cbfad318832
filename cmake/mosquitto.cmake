# The MQTT client library as one target, glimmerly::mosquitto: Debian's
# libmosquitto through pkg-config here; the Windows build defines the same
# target over its cross-built copy before this runs.
if(NOT TARGET glimmerly::mosquitto)
  pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
  add_library(glimmerly_mosquitto INTERFACE)
  target_link_libraries(glimmerly_mosquitto INTERFACE PkgConfig::MOSQUITTO)
  add_library(glimmerly::mosquitto ALIAS glimmerly_mosquitto)
endif()
