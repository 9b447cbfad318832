# Runs inside cpack once the files are staged: marks the installation as one
# that the package manager owns (see desktop/update/install_prefix.h), and
# puts the serial access rule where udev reads it.
file(GLOB_RECURSE staged_programs "${CPACK_TEMPORARY_DIRECTORY}/*/bin/glimmerly-light")
if(NOT staged_programs)
  message(FATAL_ERROR "cpack staged no bin/glimmerly-light under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(program IN LISTS staged_programs)
  get_filename_component(bin "${program}" DIRECTORY)
  file(WRITE "${bin}/../share/glimmerly-light/installed-by-package-manager" "deb\n")
  file(COPY "${bin}/../share/glimmerly-light/udev/70-glimmerly-light.rules" DESTINATION "${bin}/../lib/udev/rules.d")
endforeach()
