// The program that the end-to-end tests run: the davore built beside the
// tests (DAVORE_EXE), or the command in the environment variable
// DAVORE_UNDER_TEST, as shell words (e.g. "wine /path/to/davore.exe").
// DAVORE_UNDER_TEST_SYSTEM=windows says that command is the Windows build.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace underTest {

// The command that runs the program under test, as shell words.
inline std::string davoreCommand() {
    const char* under = std::getenv("DAVORE_UNDER_TEST");
    return under != nullptr && *under != '\0' ? std::string(under) : std::string("'" DAVORE_EXE "'");
}

inline bool windowsBuild() {
    const char* sys = std::getenv("DAVORE_UNDER_TEST_SYSTEM");
    return sys != nullptr && std::string(sys) == "windows";
}

// A folder of this machine as wine shows it to a Windows program: drive Z:
// is the root of the file system, and folders are separated by backslashes.
inline std::string windowsPath(const std::filesystem::path& p) {
    std::string w = "Z:" + p.string();
    std::replace(w.begin(), w.end(), '/', '\\');
    return w;
}

}  // namespace underTest
