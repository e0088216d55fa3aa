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

# There is no NetCDF library for this target: build without the export.
set(DAVORE_NETCDF OFF CACHE BOOL "Build the NetCDF export")
