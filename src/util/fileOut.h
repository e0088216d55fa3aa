// Files that the exports write: each is written under a temporary name in
// its folder and renamed to its final name only once it is complete, so an
// interrupted or failed export never leaves a partial file under a final
// name. Writes go through a Writer; the first failure is kept, with its
// reason, and ends all further writing to the file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "util/writer.h"

namespace zarn {

class OutFile {
public:
    OutFile() = default;
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    ~OutFile() { discard(); }

    // Creates the temporary file for `path`. False (with error() set) on failure.
    bool open(const std::string& path);
    bool isOpen() const { return fp_ != nullptr; }
    Writer& out() { return *writer_; }

    // Writes out what is buffered and closes the file, still under its
    // temporary name. False (with error() set, and the file removed) on failure.
    bool finish();
    // Gives a finished file its final name. False (with error() set, and the
    // file removed) on failure.
    bool publish();
    // Both of the above.
    bool close() { return finish() && publish(); }
    // Closes and removes the temporary file, if any; the object can be opened again.
    void discard();

    const std::string& path() const { return path_; }
    const std::string& tempPath() const { return tempPath_; }
    bool pending() const { return !tempPath_.empty(); }  // finished, not yet published
    const std::string& error() const { return error_; }

private:
    void fail(int err);

    std::string path_, tempPath_, error_;
    FILE* fp_ = nullptr;
    std::unique_ptr<Writer> writer_;
    bool failed_ = false;
};

// The name an output is first written under, next to `path`.
std::string tempPathFor(const std::string& path);
// Gives a finished temporary file its final name, replacing any file there.
// Returns 0 or an errno value.
int renameOver(const std::string& from, const std::string& to);
// Creates a folder and its parents as needed. False (with `error` set) when
// it cannot be created or a non-folder is in the way.
bool makeFolder(const std::string& dir, std::string& error);
// dir + separator + file.
std::string joinPath(const std::string& dir, const std::string& file);

}  // namespace zarn
