// Files that the exports write. Each is first written under a temporary name
// in its folder and renamed to its final name only once it is complete and on
// the disk, so an interrupted or failed export never leaves a partial file
// under a final name, and a power loss never leaves a renamed but empty one.
// Writes go through a Writer; the first failure is kept, with its reason,
// and ends all further writing to the file.
//
// Temporary files are made safe for a folder that others can write to: the
// name is short and cannot be foreseen (kTempPrefix, random letters and
// digits, kTempSuffix), and the file is created new, never through an
// existing file or symbolic link, with the mode a new file gets (0666 less
// the umask). What a program stopped by SIGKILL leaves behind has that one
// pattern, ".davore-*.tmp".
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/writer.h"

namespace zarn {

inline constexpr char kTempPrefix[] = ".davore-";
inline constexpr char kTempSuffix[] = ".tmp";
inline constexpr int kTempRandomChars = 10;

// Told of every temporary file the outputs create and of its end (renamed
// or removed), so that a program can remove those still there when a signal
// stops it. A file is announced before it is created and said gone after it
// was renamed or removed, so that none is ever on the disk unannounced.
// Between beginPublish and endPublish a set of files is given its final
// names: a program that is stopped meanwhile must let it finish first.
// Every call comes from the thread that feeds the decoder.
class TempFileWatch {
public:
    virtual ~TempFileWatch() = default;
    virtual void created(const std::string& path) = 0;
    virtual void gone(const std::string& path) = 0;
    virtual void beginPublish() {}
    virtual void endPublish() {}
};

// errno, or EIO where a failed call left it 0.
int lastError();

// A fresh temporary file name (see above), from the system's random source.
std::string randomTempName();

// Creates a new, empty temporary file in `dir` (see above) and opens it for
// writing, close-on-exec, never through a symbolic link and never over a
// file that is there. Returns its descriptor and sets `path`, or returns -1
// with errno set. `makeName` gives the names tried (tests choose them).
int createTempFile(const std::string& dir, std::string& path, TempFileWatch* watch,
                   std::string (*makeName)() = randomTempName);
// Removes a temporary file, if there is one at `path`, and clears `path`.
void removeTempFile(std::string& path, TempFileWatch* watch);

// What tells one file from another on the system: its device and inode
// number (on Windows its volume and file index).
struct FileId {
    uint64_t device = 0, inode = 0;
    bool operator==(const FileId&) const = default;
};
struct FileIdHash {
    size_t operator()(const FileId& id) const { return std::hash<uint64_t>()(id.device * 0x9e3779b97f4a7c15u ^ id.inode); }
};
// The identity of the file at `path`: of the file a symbolic link names when
// `follow`, else of the link itself. False when there is nothing there.
bool fileId(const std::string& path, bool follow, FileId& id);

// Makes what was written through `fd` durable (fsync). Returns 0 or an errno value.
int syncFile(int fd);
// Makes the names in folder `dir` durable after renames. Returns 0 or an
// errno value; a file system that cannot sync a folder is no error.
int syncFolder(const std::string& dir);
// Checks that nothing that a rename cannot replace (a folder) holds the
// name `path`. Returns 0 or an errno value.
int checkFinalName(const std::string& path);

class OutFile {
public:
    explicit OutFile(TempFileWatch* watch = nullptr) : watch_(watch) {}
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    ~OutFile() { discard(); }

    void setWatch(TempFileWatch* watch) { watch_ = watch; }

    // Creates the temporary file for DIR/name. False (with error() set) on failure.
    bool open(const std::string& dir, const std::string& name);
    bool isOpen() const { return fp_ != nullptr; }
    Writer& out() { return *writer_; }

    // Writes out what is buffered, makes it durable and closes the file,
    // still under its temporary name. False (with error() set, and the file
    // removed) on failure.
    bool finish();
    // Gives a finished file its final name, replacing any file there (but
    // not one that another program published there since this was opened,
    // as for a set below), and makes the name durable. False (with error() set, and the file removed)
    // on failure.
    bool publish();
    // Both of the above.
    bool close() { return finish() && publish(); }
    // Closes and removes the temporary file, if any; the object can be opened again.
    void discard();

    const std::string& dir() const { return dir_; }
    const std::string& path() const { return path_; }  // the final name
    const std::string& tempPath() const { return tempPath_; }
    bool pending() const { return fp_ == nullptr && !tempPath_.empty(); }  // finished, not yet published
    const std::string& error() const { return error_; }

private:
    friend bool publishTogether(const std::vector<OutFile*>& files, OutFile*& failed);
    void fail(int err);
    void fail(const std::string& why);
    // Whether another program gave the final name a file of its own since
    // this one was opened (a file there that was not there then, or another).
    bool replacedMeanwhile() const;

    TempFileWatch* watch_;
    std::string dir_, path_, tempPath_, error_;
    FILE* fp_ = nullptr;
    std::unique_ptr<Writer> writer_;
    bool failed_ = false;
    bool hadFile_ = false;  // a file held the final name when this was opened
    FileId before_;         // and which
};

// Gives finished files their final names as one set: every final name is
// checked before the first rename (nothing that a rename cannot replace
// holds it, and no other program has published a file under it since this
// one began writing it), and when a rename fails all the files
// renamed before it are put back as they were (the files they replaced
// restored, new names removed), so that the set is either wholly published
// or not at all. On failure `failed` is the file that could not be
// published (its error() says why) and every temporary file is removed.
//
// Programs that publish into one folder at once take turns (a lock on the
// folder, held while the names are checked and the files renamed), so that
// two runs writing sets of the same names leave one whole set: the first
// to publish wins, and the other, finding its names taken meanwhile,
// publishes nothing and says so. One run after another replaces the set.
bool publishTogether(const std::vector<OutFile*>& files, OutFile*& failed);

// Gives a finished temporary file its final name, replacing any file there.
// Returns 0 or an errno value.
int renameOver(const std::string& from, const std::string& to);
// Creates a folder and its parents as needed. False (with `error` set) when
// it cannot be created or a non-folder is in the way.
bool makeFolder(const std::string& dir, std::string& error);
// dir + separator + file.
std::string joinPath(const std::string& dir, const std::string& file);

}  // namespace zarn
