# Windows build settings, included from the top-level CMakeLists.txt when the
# MinGW-w64 toolchain (cmake/mingw-w64-x86_64.cmake) is in use.
#
# Header-only libraries come from Debian's packages through a folder that holds
# links to exactly those headers, so that nothing else of the host's
# /usr/include can reach a Windows compile.
set(GLIMMERLY_HOST_INCLUDE /usr/include CACHE PATH "Where Debian's header-only packages live")
set(third_party ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${third_party})
foreach(header nlohmann boost toml++)
  if(NOT EXISTS ${GLIMMERLY_HOST_INCLUDE}/${header})
    message(FATAL_ERROR "${GLIMMERLY_HOST_INCLUDE}/${header} is missing: run scripts/setup")
  endif()
  file(CREATE_LINK ${GLIMMERLY_HOST_INCLUDE}/${header} ${third_party}/${header} SYMBOLIC)
endforeach()

# find_package(Boost) finds the headers through this folder as well.
set(Boost_INCLUDE_DIR ${third_party} CACHE PATH "" FORCE)
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_NO_SYSTEM_PATHS ON)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${third_party})
add_library(glimmerly_third_party_headers INTERFACE)
target_include_directories(glimmerly_third_party_headers SYSTEM INTERFACE ${third_party})

# GCC 12 reports false -Wrestrict overlaps inside std::string concatenation
# when it inlines deeply (GCC bug 105329); MinGW's libstdc++ trips it at -O2 already.
add_compile_options(-Wno-restrict)

# No MinGW run-time DLLs to ship: libstdc++, libgcc and winpthread go into
# each executable.
add_link_options(-static -static-libgcc -static-libstdc++)

if(NOT GLIMMERLY_SANITIZE STREQUAL "")
  message(FATAL_ERROR "The Windows build has no sanitizer run-time")
endif()

# Release executables without symbols: static linking makes them large enough.
add_link_options($<$<CONFIG:Release,MinSizeRel>:-s>)

# libmosquitto, cross-built without TLS by scripts/windows-third-party, under
# the one name the MQTT link links on every system (cmake/mosquitto.cmake
# gives Linux's). A link asking for TLS hears MOSQ_ERR_NOT_SUPPORTED from it.
set(mosquitto_prefix ${CMAKE_BINARY_DIR}/third_party/mosquitto)
if(NOT EXISTS ${mosquitto_prefix}/lib/libmosquitto.a)
  message(FATAL_ERROR "${mosquitto_prefix} holds no libmosquitto: run scripts/build windows "
    "(or scripts/windows-third-party ${CMAKE_BINARY_DIR})")
endif()
add_library(glimmerly::mosquitto STATIC IMPORTED GLOBAL)
set_target_properties(glimmerly::mosquitto PROPERTIES IMPORTED_LOCATION ${mosquitto_prefix}/lib/libmosquitto.a
  INTERFACE_INCLUDE_DIRECTORIES ${mosquitto_prefix}/include INTERFACE_COMPILE_DEFINITIONS LIBMOSQUITTO_STATIC
  INTERFACE_LINK_LIBRARIES "Threads::Threads;ws2_32")
