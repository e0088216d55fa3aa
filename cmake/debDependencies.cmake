# Run by cpack once it has installed the files of a package into its staging
# folder (CPACK_PRE_BUILD_SCRIPTS): the Debian package's dependencies from the
# shared libraries its programs and modules use, as dpkg-shlibdeps finds
# them, in two strengths. What the programs and the Python module need is
# Depends; what only the files under CPACK_DAVORE_RECOMMENDED_DIR need (the
# NetCDF module: the NetCDF library and the many it brings) is Recommends,
# so that davore installs and runs without it and only --netcdf asks for it.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(DAVORE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT DAVORE_DPKG_SHLIBDEPS)
  message(FATAL_ERROR "the Debian package needs dpkg-shlibdeps (apt-get install dpkg-dev)")
endif()

# The ELF files staged, by strength.
set(staged "${CPACK_TEMPORARY_DIRECTORY}")
set(recommendedDir "${staged}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_DAVORE_RECOMMENDED_DIR}/")
file(GLOB_RECURSE files LIST_DIRECTORIES false "${staged}/*")
set(required "")
set(recommended "")
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  string(FIND "${file}" "${recommendedDir}" at)
  if(CPACK_DAVORE_RECOMMENDED_DIR AND at EQUAL 0)
    list(APPEND recommended "-e${file}")
  else()
    list(APPEND required "-e${file}")
  endif()
endforeach()

# dpkg-shlibdeps runs in a folder that looks like a Debian source package;
# a dependency it finds for both strengths is kept only in Depends.
set(shlibdepsDir "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
file(REMOVE_RECURSE "${shlibdepsDir}")
file(WRITE "${shlibdepsDir}/debian/control" "Source: davore\n\nPackage: davore\nArchitecture: any\n")
set(args -O ${required})
if(recommended)
  list(APPEND args -dRecommends ${recommended})
endif()
execute_process(COMMAND "${DAVORE_DPKG_SHLIBDEPS}" ${args} WORKING_DIRECTORY "${shlibdepsDir}"
                RESULT_VARIABLE status OUTPUT_VARIABLE found ERROR_VARIABLE errors)
file(REMOVE_RECURSE "${shlibdepsDir}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed (${status}):\n${errors}")
endif()

# Puts the dependencies found for `field` (shlibs:Depends, say) before those
# already in `variable`.
macro(davore_add_dependencies variable field)
  if(found MATCHES "shlibs:${field}=([^\n]*)")
    if(${variable})
      set(${variable} "${CMAKE_MATCH_1}, ${${variable}}")
    else()
      set(${variable} "${CMAKE_MATCH_1}")
    endif()
  endif()
endmacro()
davore_add_dependencies(CPACK_DEBIAN_PACKAGE_DEPENDS Depends)
davore_add_dependencies(CPACK_DEBIAN_PACKAGE_RECOMMENDS Recommends)
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
message(STATUS "Recommends: ${CPACK_DEBIAN_PACKAGE_RECOMMENDS}")
