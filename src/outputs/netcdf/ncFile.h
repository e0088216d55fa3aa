// The file of one input as the NetCDF export writes it, and every call into
// the library made for it.
//
// The file is a temporary file that the export creates itself, in the
// folder (util/fileOut.h), and renames when complete. The library is handed
// that file by its descriptor (/proc/self/fd/N), never by a name of the
// input's making: it reads a backslash as a folder separator, and the file
// must be the one created, whatever the name. The first library call that
// fails ends the writing; its error text is kept, to be reported with the
// file's final name, and the file is removed.
//
// The HDF5 library under NetCDF cannot recover from a write that fails while
// it flushes its metadata: closing the file then fails, leaves its state
// broken, and the process crashes. So before each call into the library the
// file is made sure to have room for what the call may write (reserved past
// the end of the file, and within the file-size limit), and is given up,
// before the library meets a failed write, when there is none. A file given
// up is let go of with the library's descriptor of it pointed at a file in
// memory, where its closing writes succeed: the one HDF5 says it opened on
// the temporary file when the library created its file there. No other
// descriptor of the process is touched: neither this export's own (which it
// closes itself) nor another's on the same file.
//
// The NetCDF library and the HDF5 library under it keep process-wide state
// and are not safe to call from two threads at once: every call into them
// is made under one lock (libraryLock), so that exports on several threads
// take turns in the library and nowhere else.
#pragma once

#include <netcdf.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

#include "util/fileOut.h"

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace zarn {

// The lock every call into the NetCDF and HDF5 libraries is made under.
std::mutex& libraryLock();

class NcFile {
public:
    explicit NcFile(TempFileWatch* watch) : watch_(watch) {}
    NcFile(const NcFile&) = delete;
    NcFile& operator=(const NcFile&) = delete;
    // Lets go of whatever is left of a file not finished.
    ~NcFile() { discard(); }

    // Creates the temporary file in `folder` and the library's NetCDF-4 file
    // on it. On failure the reason is kept (failed()).
    void create(const std::string& folder);

    // The library's id of the file; -1 when it has none open.
    int id() const { return ncid_; }
    bool failed() const { return failed_; }
    // The file has failed: what is still to be written is not worth
    // preparing. Read on any thread.
    bool gaveUp() const { return gaveUp_.load(std::memory_order_relaxed); }
    const std::string& error() const { return error_; }

    // Runs one library call, under the library's lock, unless the file has
    // already failed or has no room for what the call may write: `bytes` of
    // values and metadata. False when the call was not made or failed.
    template <typename Call>
    bool call(Call c, uint64_t bytes = 0) {
        called_ = false;
        if (failed_ || !makeRoom(bytes)) return false;
        called_ = true;
        int status, err;
        {
            std::lock_guard<std::mutex> lock(libraryLock());
            errno = 0;
            status = c();
            err = errno;
        }
        if (status == NC_NOERR) return true;
        fail(status, err);
        return false;
    }
    bool putText(int id, int var, const char* name, const char* text);

    // Writes out what the library holds of the file and closes it there.
    void close();
    // Once the library has let go of the file (close) or is to (failure):
    // the file made durable and renamed to `finalPath`, the folder synced.
    // False, with the reason kept, when any of it failed; the temporary file
    // is then removed.
    bool keep(const std::string& folder, const std::string& finalPath);
    // Lets go of the file without keeping it, and removes it.
    void discard();

    void failSystem(int err);

private:
    void fail(int status, int err);
    bool makeRoom(uint64_t bytes);
    void dropReserve();
    void closeTemp();
    std::string libraryPath() const;
    void abandon();

    TempFileWatch* watch_;
    std::string tempPath_;
    int fd_ = -1;            // this export's descriptor of the temporary file
    int ncid_ = -1;
    bool called_ = false;    // the latest call() reached the library
    bool reserved_ = false;  // room was reserved past its end
    bool failed_ = false;
    std::atomic<bool> gaveUp_{false};
    std::string error_;  // the first failure's reason
    // The descriptor the HDF5 library opened on the temporary file when it
    // created its file there; -1 when it is not known.
    int libraryFd_ = -1;
#ifndef _WIN32
    bool haveTempId_ = false;
    dev_t tempDev_{};
    ino_t tempIno_{};
#endif
};

}  // namespace zarn
