// Files that the exports write: each is written under a temporary name in
// its folder and renamed to its final name only once it is complete, so an
// interrupted or failed export never leaves a partial file under a final
// name. Writes are buffered in large blocks; the first failure is kept, with
// its reason, and ends all further writing to the file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

struct OutFile {
    std::string path;      // final name
    std::string tempPath;  // name while being written
    FILE* fp = nullptr;
    std::vector<char> buf;
    size_t len = 0;
    bool failed = false;
    std::string error;  // what went wrong, once failed
};

// The name an output is first written under, next to `path`.
std::string tempPathFor(const std::string& path);
// Creates the temporary file for `path`. False (with f.error set) on failure.
bool outFileOpen(OutFile& f, const std::string& path);
// Room for n bytes at the end of the buffer (n at most 64 KiB).
char* outFileReserve(OutFile& f, size_t n);
inline void outFileCommit(OutFile& f, size_t n) {
    f.len += n;
}
void outFileWrite(OutFile& f, const char* data, size_t n);
// Writes out what is buffered and closes the file, still under its
// temporary name. False (with f.error set, and the file removed) on failure.
bool outFileFinish(OutFile& f);
// Gives a finished file its final name. False (with f.error set, and the
// file removed) on failure.
bool outFilePublish(OutFile& f);
// Both of the above.
bool outFileClose(OutFile& f);
// Closes and removes the temporary file, if any.
void outFileDiscard(OutFile& f);
inline bool outFileIsOpen(const OutFile& f) {
    return f.fp != nullptr;
}

// Gives a finished temporary file its final name, replacing any file there.
// Returns 0 or an errno value.
int renameOver(const std::string& from, const std::string& to);
// Creates a folder and its parents as needed. False (with `error` set) when
// it cannot be created or a non-folder is in the way.
bool makeFolder(const std::string& dir, std::string& error);
// dir + separator + file.
std::string joinPath(const std::string& dir, const std::string& file);
