# What `cmake --install` puts where, the Debian package made from it, and
# the checks of what is shipped: the manual pages, the bash completion and
# the installed layout.
#
#   bin/davore, bin/zarnsim
#   share/man/man1/davore.1.gz, zarnsim.1.gz
#   share/doc/davore/README.md, dive.zrn (the sample recording)
#   share/bash-completion/completions/davore, zarnsim
#   lib/python3/dist-packages/davore/ (the Python module, where built)
#   lib/davore/davore-netcdf.so (the NetCDF export, loaded by davore and the
#     Python module when a NetCDF file is written)
#
# The Windows build installs the executables, the README and the sample.
include(GNUInstallDirs)

install(TARGETS davore zarnsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(DAVORE_NETCDF)
  install(TARGETS davore-netcdf LIBRARY DESTINATION ${DAVORE_NETCDF_MODULE_DIR})
endif()
install(FILES README.md examples/dive.zrn DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(NOT WIN32)
  # The manual pages carry the project version; installed compressed, as
  # Debian has them.
  find_program(DAVORE_GZIP gzip REQUIRED)
  set(DAVORE_MANPAGES "")
  foreach(page davore zarnsim)
    configure_file(docs/${page}.1.in ${CMAKE_CURRENT_BINARY_DIR}/docs/${page}.1 @ONLY)
    add_custom_command(
      OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/docs/${page}.1.gz
      COMMAND ${DAVORE_GZIP} -9 -n -c ${CMAKE_CURRENT_BINARY_DIR}/docs/${page}.1 > ${CMAKE_CURRENT_BINARY_DIR}/docs/${page}.1.gz
      DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/docs/${page}.1
      COMMENT "Compressing the manual page ${page}.1"
      VERBATIM)
    list(APPEND DAVORE_MANPAGES ${CMAKE_CURRENT_BINARY_DIR}/docs/${page}.1.gz)
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${DAVORE_MANPAGES})
  install(FILES ${DAVORE_MANPAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # bash-completion loads a command's completion from a file named after
  # it: one script serves both programs.
  foreach(command davore zarnsim)
    install(FILES completion/davore.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME ${command})
  endforeach()
endif()

# ---------------------------------------------------------------------------
# Packages: `cpack -G DEB` in a build folder (or `cmake --workflow --preset
# deb`). The architecture comes from dpkg and the dependencies from
# dpkg-shlibdeps on the built executables and modules (debDependencies.cmake):
# those of the NetCDF module only recommended.
set(CPACK_PACKAGE_NAME davore)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "DAVORE developers")
set(CPACK_PACKAGE_CONTACT "DAVORE developers <davore@example.org>" CACHE STRING "Maintainer of the packages")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "decoder of ZARN recording-unit log files")
set(CPACK_PACKAGE_DESCRIPTION
    "DAVORE turns the binary log files of a ZARN recording unit (file headers,
second markers, inertial, pressure, index and system records) into readable
text, CSV and NetCDF files, a recording summary and an HTML review page. It
converts analog counts to volts and engineering units and checks each
quaternion by its length. zarnsim writes simulated recordings.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack's own dependency finder would make the NetCDF module's libraries
# required; debDependencies.cmake runs dpkg-shlibdeps on the staged files
# instead, before the package is made.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
if(NOT WIN32)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debDependencies.cmake)
  # Where the files whose libraries are only recommended are, under the prefix.
  if(DAVORE_NETCDF)
    set(CPACK_DAVORE_RECOMMENDED_DIR ${DAVORE_NETCDF_MODULE_DIR})
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
# The Python module is built for one minor version of Debian's python3 and
# imports numpy and pandas; xarray only for to_xarray().
if(DAVORE_PYTHON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), python3 (<< ${Python_VERSION_MAJOR}.${DAVORE_PYTHON_NEXT_MINOR}), python3-numpy, python3-pandas")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-xarray")
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
include(CPack)

# ---------------------------------------------------------------------------
# Checks of what is shipped.
if(DAVORE_TESTS AND NOT WIN32)
  add_test(NAME manPagesLint
           COMMAND sh ${PROJECT_SOURCE_DIR}/docs/manLint.sh ${CMAKE_CURRENT_BINARY_DIR}/docs/davore.1
                   ${CMAKE_CURRENT_BINARY_DIR}/docs/zarnsim.1)
  foreach(program davore zarnsim)
    set(helpOption --help)
    if(program STREQUAL "zarnsim")
      set(helpOption -h)
    endif()
    add_test(NAME ${program}OptionsDocumented
             COMMAND sh ${PROJECT_SOURCE_DIR}/docs/optionsDocumented.sh $<TARGET_FILE:${program}> ${helpOption}
                     ${CMAKE_CURRENT_BINARY_DIR}/docs/${program}.1 ${PROJECT_SOURCE_DIR}/completion/davore.bash)
  endforeach()
  add_test(NAME bashCompletion
           COMMAND bash ${PROJECT_SOURCE_DIR}/completion/completionTest.sh ${PROJECT_SOURCE_DIR}/completion/davore.bash)
  add_test(NAME installLayout
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_CURRENT_BINARY_DIR}
                   -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-test -DVERSION=${PROJECT_VERSION}
                   -DPYTHON_DIR=$<$<TARGET_EXISTS:_davore>:${DAVORE_PYTHON_DIR}>
                   -DNETCDF_MODULE=$<$<BOOL:${DAVORE_NETCDF}>:${DAVORE_NETCDF_MODULE_DIR}/davore-netcdf.so>
                   -P ${PROJECT_SOURCE_DIR}/cmake/installTest.cmake)
endif()
