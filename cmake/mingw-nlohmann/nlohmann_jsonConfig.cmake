# nlohmann-json for the Windows cross-build: the header-only library of the
# build machine's Debian package, whose headers the toolchain file
# (mingw-w64.cmake) already puts on the include path on their own.
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
endif()
