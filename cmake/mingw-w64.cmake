# Cross-build for 64-bit Windows with Debian's mingw-w64 (package
# g++-mingw-w64-x86-64-posix): the POSIX-threads flavour of the compiler,
# with the C and C++ runtimes linked in statically, so that the one
# davore.exe runs on a plain Windows without any DLL beside it.
#
#   cmake --preset windows && cmake --build --preset windows
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DAVORE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DAVORE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DAVORE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DAVORE_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw-w64 tree only, never from the
# build machine's own /usr/include or /usr/lib; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${DAVORE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc, libstdc++ or winpthread DLL needed at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# nlohmann-json is header-only: Debian's package (nlohmann-json3-dev) serves
# this target too. Its headers are offered through a folder that holds only
# them, never the build machine's whole /usr/include, and find_package finds
# a package file that says so.
if(EXISTS /usr/include/nlohmann/json.hpp)
  set(DAVORE_MINGW_EXTRA_HEADERS "${CMAKE_BINARY_DIR}/mingw-extra-include")
  if(NOT EXISTS "${DAVORE_MINGW_EXTRA_HEADERS}/nlohmann")
    file(MAKE_DIRECTORY "${DAVORE_MINGW_EXTRA_HEADERS}")
    file(CREATE_LINK /usr/include/nlohmann "${DAVORE_MINGW_EXTRA_HEADERS}/nlohmann" SYMBOLIC)
  endif()
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${DAVORE_MINGW_EXTRA_HEADERS}")
  set(nlohmann_json_DIR "${CMAKE_CURRENT_LIST_DIR}/mingw-nlohmann" CACHE PATH "nlohmann-json for the Windows build")
endif()

# There is no NetCDF library for this target: build without the export.
set(DAVORE_NETCDF OFF CACHE BOOL "Build the NetCDF export")
