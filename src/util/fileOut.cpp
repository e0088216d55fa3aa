#include "util/fileOut.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace zarn {

namespace {

int removeFile(const std::string& path) {
    errno = 0;
    return std::remove(path.c_str()) == 0 ? 0 : lastError();
}

// The file now named `path` is kept under a new temporary name in `dir`, so
// that it can be put back: under a second name (a hard link) where the file
// system allows it, so that `path` itself never goes missing, or else moved.
// Returns the name it is kept under; "" when there is no file at `path` or
// it cannot be kept (`existed` says which).
std::string keepAside(const std::string& dir, const std::string& path, bool& existed) {
#ifdef _WIN32
    existed = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st {};
    existed = ::lstat(path.c_str(), &st) == 0;
#endif
    if (!existed) return "";
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string aside = joinPath(dir, randomTempName());
#ifdef _WIN32
        if (CreateHardLinkA(aside.c_str(), path.c_str(), nullptr) != 0) return aside;
        if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
#else
        if (::link(path.c_str(), aside.c_str()) == 0) return aside;
        if (errno == EEXIST) continue;
#endif
        // No second name here: move it aside instead.
        if (renameOver(path, aside) == 0) return aside;
        break;
    }
    return "";
}

// The folders of `files`, each locked against other programs publishing
// into it (flock on the folder, which every process that opens it shares)
// until the object ends. Where a folder cannot be locked (a file system
// without locks, or Windows), publishing goes on without: the check of the
// final names still catches most runs that overlap.
class FolderLocks {
public:
    explicit FolderLocks(const std::vector<OutFile*>& files) {
#ifndef _WIN32
        std::vector<std::string> dirs;
        for (const OutFile* f : files) dirs.push_back(f->dir().empty() ? "." : f->dir());
        std::sort(dirs.begin(), dirs.end());  // one order for every process: none waits on another's
        dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
        for (const std::string& d : dirs) {
            const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) continue;
            int r;
            do r = ::flock(fd, LOCK_EX);
            while (r != 0 && errno == EINTR);
            if (r != 0) {
                ::close(fd);
                continue;
            }
            fds_.push_back(fd);
        }
#else
        (void)files;
#endif
    }
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;
    ~FolderLocks() {
#ifndef _WIN32
        for (const int fd : fds_) ::close(fd);  // closing the last descriptor releases the lock
#endif
    }

private:
#ifndef _WIN32
    std::vector<int> fds_;
#endif
};

}  // namespace

int lastError() {
    return errno != 0 ? errno : EIO;
}

bool fileId(const std::string& path, bool follow, FileId& id) {
#ifdef _WIN32
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
#else
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    return true;
#endif
}

// ".davore-" and random lower-case letters and digits, ".tmp": a name that
// means the same on a file system that ignores case.
std::string randomTempName() {
    static constexpr char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    std::string name = kTempPrefix;
    for (int i = 0; i < kTempRandomChars; ++i) name += kChars[random() % (sizeof kChars - 1)];
    return name + kTempSuffix;
}

int createTempFile(const std::string& dir, std::string& path, TempFileWatch* watch, std::string (*makeName)()) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = joinPath(dir, makeName());
        if (watch != nullptr) watch->created(path);
        errno = 0;
#ifdef _WIN32
        const int fd = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                               _S_IREAD | _S_IWRITE);
#else
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
        if (fd >= 0) return fd;
        const int err = lastError();
        if (watch != nullptr) watch->gone(path);
        path.clear();
        if (err != EEXIST) {
            errno = err;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

void removeTempFile(std::string& path, TempFileWatch* watch) {
    if (path.empty()) return;
    std::remove(path.c_str());
    if (watch != nullptr) watch->gone(path);
    path.clear();
}

int syncFile(int fd) {
    errno = 0;
#ifdef _WIN32
    return ::_commit(fd) == 0 ? 0 : lastError();
#else
    return ::fsync(fd) == 0 ? 0 : lastError();
#endif
}

int syncFolder(const std::string& dir) {
#ifdef _WIN32
    (void)dir;  // the system keeps a folder's names itself
    return 0;
#else
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;  // a folder that cannot be opened for this cannot be synced either
    int err = 0;
    if (::fsync(fd) != 0) {
        err = lastError();
        // Some file systems sync no folder; that is not a failed write.
        if (err == EINVAL || err == ENOTSUP || err == EBADF || err == EROFS) err = 0;
    }
    ::close(fd);
    return err;
#endif
}

int checkFinalName(const std::string& path) {
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(path, ec);
    if (!ec && st.type() == std::filesystem::file_type::directory) return EISDIR;
    return 0;
}

void OutFile::fail(int err) {
    fail(std::string(std::strerror(err != 0 ? err : EIO)));
}

void OutFile::fail(const std::string& why) {
    if (!failed_) {
        failed_ = true;
        error_ = why;
    }
}

bool OutFile::replacedMeanwhile() const {
    FileId now;
    if (!fileId(path_, false, now)) return false;  // nothing there to lose
    return !hadFile_ || !(now == before_);
}

namespace {
const char* const kReplacedMeanwhile = "another program wrote a file of that name meanwhile; it was left as it is";
}

bool OutFile::open(const std::string& dir, const std::string& name) {
    discard();
    dir_ = dir;
    path_ = joinPath(dir, name);
    failed_ = false;
    error_.clear();
    hadFile_ = fileId(path_, false, before_);
    const int fd = createTempFile(dir, tempPath_, watch_);
    if (fd < 0) {
        fail(errno);
        return false;
    }
#ifdef _WIN32
    fp_ = ::_fdopen(fd, "wb");
#else
    fp_ = ::fdopen(fd, "wb");
#endif
    if (fp_ == nullptr) {
        fail(errno);
#ifdef _WIN32
        ::_close(fd);
#else
        ::close(fd);
#endif
        removeTempFile(tempPath_, watch_);
        return false;
    }
    std::setvbuf(fp_, nullptr, _IONBF, 0);  // writes come in large blocks already
    if (!writer_) writer_ = std::make_unique<Writer>();
    writer_->setFile(fp_);
    writer_->startWritebackEarly();  // so that finish's sync has little left to wait for
    return true;
}

bool OutFile::finish() {
    if (fp_ == nullptr) return false;
    if (!writer_->flush()) fail(writer_->error());
    if (!failed_) {
#ifdef _WIN32
        const int err = syncFile(::_fileno(fp_));
#else
        const int err = syncFile(::fileno(fp_));
#endif
        if (err != 0) fail(err);
    }
    errno = 0;
    if (std::fclose(fp_) != 0) fail(lastError());
    fp_ = nullptr;
    writer_.reset();
    if (failed_) removeTempFile(tempPath_, watch_);
    return !failed_;
}

bool OutFile::publish() {
    if (failed_ || !pending()) return false;
    {
        const FolderLocks lock({this});
        int err = replacedMeanwhile() ? -1 : renameOver(tempPath_, path_);
        if (err != 0) {
            if (err < 0) fail(std::string(kReplacedMeanwhile));
            else fail(err);
            removeTempFile(tempPath_, watch_);
            return false;
        }
    }
    if (watch_ != nullptr) watch_->gone(tempPath_);
    tempPath_.clear();
    const int err = syncFolder(dir_);
    if (err != 0) fail(err);
    return !failed_;
}

void OutFile::discard() {
    if (fp_ != nullptr) {
        std::fclose(fp_);
        fp_ = nullptr;
    }
    removeTempFile(tempPath_, watch_);
    writer_.reset();
}

bool publishTogether(const std::vector<OutFile*>& files, OutFile*& failed) {
    failed = nullptr;
    auto discardAll = [&] {
        for (OutFile* f : files) f->discard();
    };
    for (OutFile* f : files) {
        if (!f->pending()) {
            if (!f->failed_) f->fail(EIO);
            failed = f;
        } else if (const int err = checkFinalName(f->path()); err != 0) {
            f->fail(err);
            failed = f;
        }
        if (failed != nullptr) {
            discardAll();
            return false;
        }
    }
    if (files.empty()) return true;
    std::optional<FolderLocks> lock(std::in_place, files);
    for (OutFile* f : files) {
        if (f->replacedMeanwhile()) {
            f->fail(std::string(kReplacedMeanwhile));
            failed = f;
            discardAll();
            return false;
        }
    }
    TempFileWatch* watch = files.front()->watch_;
    if (watch != nullptr) watch->beginPublish();

    // What each rename replaced: the file it put aside, if any.
    struct Renamed {
        OutFile* file;
        std::string aside;
        bool existed;
    };
    std::vector<Renamed> renamed;
    for (OutFile* f : files) {
        bool existed = false;
        std::string aside = keepAside(f->dir_, f->path_, existed);
        const int err = renameOver(f->tempPath_, f->path_);
        if (err != 0) {
            // Puts back a file that was moved aside; one that was linked
            // is still under its name, and only the second name goes.
            if (!aside.empty()) {
                renameOver(aside, f->path_);
                removeFile(aside);
            }
            f->fail(err);
            failed = f;
            break;
        }
        if (watch != nullptr) watch->gone(f->tempPath_);
        f->tempPath_.clear();
        renamed.push_back({f, std::move(aside), existed});
    }
    if (failed != nullptr) {
        for (auto r = renamed.rbegin(); r != renamed.rend(); ++r) {
            if (!r->aside.empty()) renameOver(r->aside, r->file->path_);
            else if (!r->existed) removeFile(r->file->path_);
        }
        discardAll();
    } else {
        for (Renamed& r : renamed)
            if (!r.aside.empty()) removeFile(r.aside);
    }
    if (watch != nullptr) watch->endPublish();
    lock.reset();
    if (failed != nullptr) return false;
    std::vector<std::string> synced;
    for (OutFile* f : files) {
        bool done = false;
        for (const std::string& d : synced) done = done || d == f->dir_;
        if (done) continue;
        synced.push_back(f->dir_);
        if (const int err = syncFolder(f->dir_); err != 0) {
            f->fail(err);
            failed = f;
            return false;
        }
    }
    return true;
}

int renameOver(const std::string& from, const std::string& to) {
#ifdef _WIN32
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) return EACCES;
    return 0;
#else
    errno = 0;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : lastError();
#endif
}

bool makeFolder(const std::string& dir, std::string& error) {
    std::error_code ec;
    const std::filesystem::path p(dir);
    std::filesystem::create_directories(p, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    if (!std::filesystem::is_directory(p, ec)) {
        error = "Not a directory";
        return false;
    }
    return true;
}

std::string joinPath(const std::string& dir, const std::string& file) {
    if (dir.empty()) return file;
    const char last = dir.back();
#ifdef _WIN32
    if (last == '/' || last == '\\' || last == ':') return dir + file;
    return dir + "\\" + file;
#else
    if (last == '/') return dir + file;
    return dir + "/" + file;
#endif
}

}  // namespace zarn
