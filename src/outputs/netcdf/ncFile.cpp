#include "outputs/netcdf/ncFile.h"

#include <hdf5.h>

#include <algorithm>
#include <cstring>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace zarn {

namespace {

// Room kept free past the end of the file for the library's metadata (its
// object headers, chunk indexes and heaps), besides the values of a call.
// The most metadata seen written in one call is about 56 kB (the closing
// flush of a file with every kind of record); this is more than twice that.
constexpr uint64_t kMetadataRoom = 128 * 1024;

// The memory HDF5 may keep of the file's metadata (object headers, the
// chunk indexes' B-tree nodes). By default its cache grows to 32 MB, and a
// long recording's chunk indexes fill it: the export's memory would grow
// with the input. HDF5 counts an entry at its size on disk, about a tenth
// of what it takes in memory, hence a bound this small; the writes are
// appends, so few entries are wanted again.
constexpr size_t kMetadataCache = 256 * 1024;

// HDF5's id of the file it has open under `name`; negative when none. Only
// HDF5's own files are looked at, no descriptor of the process. The caller
// holds the library's lock.
hid_t hdf5FileNamed(const std::string& name) {
    const ssize_t count = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE);
    if (count <= 0) return -1;
    std::vector<hid_t> files(static_cast<size_t>(count));
    const ssize_t got = H5Fget_obj_ids(H5F_OBJ_ALL, H5F_OBJ_FILE, files.size(), files.data());
    for (ssize_t i = 0; i < got; ++i) {
        const hid_t file = files[static_cast<size_t>(i)];
        std::string opened(name.size() + 1, '\0');
        if (H5Fget_name(file, opened.data(), opened.size()) == static_cast<ssize_t>(name.size()) &&
            opened.compare(0, name.size(), name) == 0)
            return file;
    }
    return -1;
}

// The descriptor that HDF5 holds on `file` through its default driver;
// -1 when it is not known.
int hdf5Descriptor(hid_t file) {
    const hid_t access = H5Fget_access_plist(file);
    const bool sec2 = access >= 0 && H5Pget_driver(access) == H5FD_SEC2;
    if (access >= 0) H5Pclose(access);
    void* handle = nullptr;
    if (sec2 && H5Fget_vfd_handle(file, H5P_DEFAULT, &handle) >= 0 && handle != nullptr)
        return *static_cast<const int*>(handle);
    return -1;
}

// Holds HDF5's metadata cache of `file`, and of no other file, to
// kMetadataCache. Where HDF5 refuses, its own bound stays: more memory, the
// same file.
void boundMetadataCache(hid_t file) {
    H5AC_cache_config_t c{};
    c.version = H5AC__CURR_CACHE_CONFIG_VERSION;
    if (H5Fget_mdc_config(file, &c) < 0) return;
    c.set_initial_size = true;
    c.initial_size = kMetadataCache;
    c.max_size = kMetadataCache;
    c.min_size = std::min(c.min_size, kMetadataCache / 4);
    H5Fset_mdc_config(file, &c);
}

}  // namespace

std::mutex& libraryLock() {
    static std::mutex lock;
    return lock;
}

void NcFile::create(const std::string& folder) {
    failed_ = false;
    gaveUp_ = false;
    error_.clear();
    ncid_ = -1;
    reserved_ = false;
    libraryFd_ = -1;
    fd_ = createTempFile(folder, tempPath_, watch_);
    if (fd_ < 0) {
        failSystem(errno);
        return;
    }
#ifndef _WIN32
    haveTempId_ = false;
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
        haveTempId_ = true;
        tempDev_ = st.st_dev;
        tempIno_ = st.st_ino;
    }
#endif
    const std::string path = libraryPath();
    int id = -1;
    const bool created = call([&] {
        const int status = nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id);
        // The library's descriptor of the file, asked of HDF5 itself while
        // the lock is held: the one to let go of if the file is given up;
        // and its metadata cache held small.
        const int err = errno;
        if (status == NC_NOERR) {
            const hid_t file = hdf5FileNamed(path);
            if (file >= 0) {
                libraryFd_ = hdf5Descriptor(file);
                boundMetadataCache(file);
            }
        }
        errno = err;
        return status;
    });
    if (created) ncid_ = id;
}

bool NcFile::putText(int id, int var, const char* name, const char* text) {
    return call([&] { return nc_put_att_text(id, var, name, std::strlen(text), text); });
}

void NcFile::close() {
    // Everything is written out first, where a failure leaves the file in a
    // state it can be let go from; the close then has nothing left to write.
    if (!call([&] { return nc_sync(ncid_); })) return;
    // A close the library was called for has let go of the file, even when
    // it failed; one refused for want of room has not.
    call([&] { return nc_close(ncid_); });
    if (called_) {
        ncid_ = -1;
        libraryFd_ = -1;
    }
}

bool NcFile::keep(const std::string& folder, const std::string& finalPath) {
    if (ncid_ >= 0) abandon();
    if (!failed_) {
        dropReserve();
        if (const int err = syncFile(fd_); err != 0) failSystem(err);
    }
    closeTemp();
    if (!failed_) {
        if (const int err = renameOver(tempPath_, finalPath); err != 0) {
            failSystem(err);
        } else {
            if (watch_ != nullptr) watch_->gone(tempPath_);
            tempPath_.clear();
            if (const int err2 = syncFolder(folder); err2 != 0) failSystem(err2);
        }
    }
    if (failed_) removeTempFile(tempPath_, watch_);
    return !failed_;
}

void NcFile::discard() {
    if (ncid_ >= 0) abandon();
    closeTemp();
    removeTempFile(tempPath_, watch_);
}

void NcFile::failSystem(int err) {
    if (failed_) return;
    failed_ = true;
    gaveUp_ = true;
    error_ = std::strerror(err != 0 ? err : EIO);
}

// Keeps the first failure. A library error that stems from the system (a
// full disk, say) is reported with the system's reason as well.
void NcFile::fail(int status, int err) {
    if (failed_) return;
    failed_ = true;
    gaveUp_ = true;
    error_ = nc_strerror(status);
    if (status < 0 && err != 0) {
        const char* sys = std::strerror(err);
        if (error_.find(sys) == std::string::npos) error_ += std::string(" (") + sys + ")";
    }
}

// Makes sure the file has room for `bytes` of values and the library's
// metadata before a call into the library: reserved on the disk past the end
// of the file (kept out of its size), and within the process's file-size
// limit. Where the file system reserves nothing, its free space is checked
// instead. False (and the file failed, with the reason) when there is no
// room.
bool NcFile::makeRoom(uint64_t bytes) {
#ifdef __linux__
    if (fd_ < 0) return true;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return true;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t need = bytes + kMetadataRoom;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size + need > limit.rlim_cur) {
        failSystem(EFBIG);
        return false;
    }
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size), static_cast<off_t>(need)) == 0) {
        reserved_ = true;
        return true;
    }
    const int err = errno;
    if (err != EOPNOTSUPP && err != ENOSYS) {
        failSystem(err);
        return false;
    }
    struct statvfs fs {};
    if (::fstatvfs(fd_, &fs) == 0 && static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < need) {
        failSystem(ENOSPC);
        return false;
    }
#else
    (void)bytes;
#endif
    return true;
}

// Gives back the room reserved past the end of the finished file.
void NcFile::dropReserve() {
#ifndef _WIN32
    struct stat st {};
    if (reserved_ && fd_ >= 0 && ::fstat(fd_, &st) == 0 && ::ftruncate(fd_, st.st_size) != 0) failSystem(errno);
#endif
    reserved_ = false;
}

void NcFile::closeTemp() {
#ifndef _WIN32
    if (fd_ >= 0) ::close(fd_);
#endif
    fd_ = -1;
}

// The name the library opens the file by: the descriptor of the file this
// export created, where the system has such names.
std::string NcFile::libraryPath() const {
#ifdef __linux__
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd_);
    if (::access(byDescriptor.c_str(), F_OK) == 0) return byDescriptor;
#endif
    return tempPath_;
}

// Lets go of a file that is not to be kept. The library cannot close a file
// whose writes fail: the close writes again, fails, and leaves the library's
// state broken, so that it crashes then or when the program ends. So the
// descriptor that the HDF5 library opened on the temporary file when it
// created its file (create) is first pointed at a file in memory, where the
// closing writes succeed, and the file is closed there; no other descriptor
// is touched, this export's own included. The caller removes the file's
// name. All of it happens under the library's lock.
void NcFile::abandon() {
    std::lock_guard<std::mutex> lock(libraryLock());
#ifndef _WIN32
    // The library closes its descriptor only when it lets go of the file,
    // which it has not: it is still on the temporary file, checked all the
    // same.
    struct stat st {};
    if (libraryFd_ >= 0 && haveTempId_ && ::fstat(libraryFd_, &st) == 0 && st.st_dev == tempDev_ &&
        st.st_ino == tempIno_) {
#ifdef __linux__
        const int spare = memfd_create("davore-abandoned", MFD_CLOEXEC);
#else
        const int spare = ::open("/dev/null", O_RDWR | O_CLOEXEC);
#endif
        if (spare >= 0) {
            const int flags = ::fcntl(libraryFd_, F_GETFD);
            if (::dup2(spare, libraryFd_) >= 0 && flags >= 0) ::fcntl(libraryFd_, F_SETFD, flags);
            ::close(spare);
        }
    }
#endif
    nc_abort(ncid_);
    ncid_ = -1;
    libraryFd_ = -1;
}

}  // namespace zarn
