# The version is the Debian package's.
include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
