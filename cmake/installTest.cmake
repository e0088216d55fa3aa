# Installs the build in BUILD_DIR under a fresh PREFIX, checks that every
# shipped file is in its place, and runs the installed davore on the
# installed sample recording.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DVERSION=... [-DNETCDF_MODULE=lib/davore/davore-netcdf.so]
#         -P installTest.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()

set(missing "")
foreach(f bin/davore bin/zarnsim share/man/man1/davore.1.gz share/man/man1/zarnsim.1.gz
          share/doc/davore/README.md share/doc/davore/dive.zrn
          share/bash-completion/completions/davore share/bash-completion/completions/zarnsim)
  if(NOT EXISTS "${PREFIX}/${f}")
    list(APPEND missing "${f}")
  endif()
endforeach()
if(NETCDF_MODULE AND NOT EXISTS "${PREFIX}/${NETCDF_MODULE}")
  list(APPEND missing "${NETCDF_MODULE}")
endif()
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()

function(run expectedText)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: status ${rc}\n${out}${err}")
  endif()
  string(FIND "${out}" "${expectedText}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${ARGN}: no \"${expectedText}\" in:\n${out}")
  endif()
endfunction()

run("davore ${VERSION}\n" "${PREFIX}/bin/davore" --version)
run("data records in 300.000 seconds\n" "${PREFIX}/bin/davore" -t "${PREFIX}/share/doc/davore/dive.zrn")
# The installed program finds the installed NetCDF module, wherever the
# prefix is.
if(NETCDF_MODULE)
  run("" "${PREFIX}/bin/davore" --netcdf "${PREFIX}/nc" "${PREFIX}/share/doc/davore/dive.zrn")
  if(NOT EXISTS "${PREFIX}/nc/dive.nc")
    message(FATAL_ERROR "the installed davore wrote no NetCDF file")
  endif()
endif()
# The Python module, when built, where Debian's python3 finds it.
if(PYTHON_DIR)
  if(NOT EXISTS "${PREFIX}/${PYTHON_DIR}/davore/__init__.py")
    message(FATAL_ERROR "the Python module is not installed in ${PYTHON_DIR}")
  endif()
  set(ENV{PYTHONPATH} "${PREFIX}/${PYTHON_DIR}")
  run("header 1, marker 300, inertial 7500" /usr/bin/python3 -c
      "import davore\nprint(davore.read('${PREFIX}/share/doc/davore/dive.zrn'))")
  if(NETCDF_MODULE)
    run("(True, [], (True, b'<tr class=" /usr/bin/python3 -c
        "from davore import _davore\nprint(_davore.export_file('${PREFIX}/share/doc/davore/dive.zrn', 'dive', '', '${PREFIX}', '', 0.02, 'x'))")
  endif()
endif()
# The installed page is the configured one: it names the version.
run("\"davore ${VERSION}\"" gzip -dc "${PREFIX}/share/man/man1/davore.1.gz")
file(REMOVE_RECURSE "${PREFIX}")
