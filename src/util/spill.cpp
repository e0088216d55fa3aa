/*
 * Backs SpillFile with an anonymous temporary file. open() makes it on the first append, in the
 * given folder or the system's temporary one. append() writes at the recorded size with positioned
 * writes, read() reads back from any offset, and close() lets the file go and resets the size.
 * Each failure becomes a SpillError naming the action, the folder and the errno text.
 */
#include "util/spill.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "util/fileOut.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zarn {

namespace {

// The system's temporary folder.
std::string tempFolder() {
#ifdef _WIN32
    char dir[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof dir, dir);
    // GetTempPathA returns 0 on failure, or a size above the buffer's when the path would not fit;
    // either case uses the current folder.
    if (n == 0 || n > sizeof dir) return ".";
    std::string s(dir, n);
    while (s.size() > 1 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    return s;
#else
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
#endif
}

// A new temporary file in `dir`, open for reading and writing, that no name
// leads to (or, on Windows, that goes when closed); -1 with errno set when
// none can be made.
int createAnonymous(const std::string& dir) {
#if defined(O_TMPFILE) && !defined(_WIN32)
    errno = 0;
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A file system without unnamed files: a named one, removed at once.
#endif
    // Tries up to 100 random names. Only a name already taken (EEXIST) moves on to the next; any
    // other error returns -1 at once, and 100 taken names return EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = joinPath(dir, randomTempName());
        errno = 0;
#ifdef _WIN32
        const int f = ::_open(path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT | _O_TEMPORARY,
                              _S_IREAD | _S_IWRITE);
        if (f >= 0) return f;
#else
        // O_EXCL with O_NOFOLLOW fails on any existing name, a link included, so the file opened
        // is new. Unlinking it right away leaves only the descriptor leading to it.
        const int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (f >= 0) {
            ::unlink(path.c_str());
            return f;
        }
#endif
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

void SpillFile::fail(const char* what, int err) const {
    throw SpillError(std::string(what) + " a temporary file in " + where_ + ": " +
                         std::generic_category().message(err),
                     err);
}

void SpillFile::open() {
    where_ = folder_.empty() ? tempFolder() : folder_;
    fd_ = createAnonymous(where_);
    if (fd_ < 0) fail("cannot create", lastError());
    size_ = 0;
}

void SpillFile::append(const void* data, size_t n) {
    if (fd_ < 0) open();
    const char* p = static_cast<const char*>(data);
    // Writes at size_, not at the file's position. The new size is stored only once every byte is
    // written, so a failed append leaves size() where it was.
    uint64_t at = size_;
    while (n > 0) {
        errno = 0;
#ifdef _WIN32
        // _write takes an unsigned count, so on Windows each call writes at most 1 GiB and seeks
        // first.
        const unsigned part = static_cast<unsigned>(std::min<size_t>(n, size_t{1} << 30));
        const long long done = ::_lseeki64(fd_, static_cast<long long>(at), SEEK_SET) < 0 ? -1 : ::_write(fd_, p, part);
#else
        const ssize_t done = ::pwrite(fd_, p, n, static_cast<off_t>(at));
#endif
        if (done < 0 && errno == EINTR) continue;
        // A write of zero bytes is reported as a full disk.
        if (done <= 0) fail("cannot write", done == 0 ? ENOSPC : lastError());
        p += done;
        n -= static_cast<size_t>(done);
        at += static_cast<uint64_t>(done);
    }
    size_ = at;
}

void SpillFile::read(uint64_t at, void* data, size_t n) const {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        if (fd_ < 0) fail("cannot read", EBADF);
        errno = 0;
#ifdef _WIN32
        const unsigned part = static_cast<unsigned>(std::min<size_t>(n, size_t{1} << 30));
        const long long done = ::_lseeki64(fd_, static_cast<long long>(at), SEEK_SET) < 0 ? -1 : ::_read(fd_, p, part);
#else
        const ssize_t done = ::pread(fd_, p, n, static_cast<off_t>(at));
#endif
        if (done < 0 && errno == EINTR) continue;
        // Zero bytes read means the file ended before n bytes, reported as EIO.
        if (done <= 0) fail("cannot read", done == 0 ? EIO : lastError());
        p += done;
        n -= static_cast<size_t>(done);
        at += static_cast<uint64_t>(done);
    }
}

void SpillFile::close() {
    if (fd_ >= 0) {
#ifdef _WIN32
        ::_close(fd_);
#else
        ::close(fd_);
#endif
    }
    // With the size reset, the next append makes a new file.
    fd_ = -1;
    size_ = 0;
}

}  // namespace zarn
