// The NetCDF module (netcdfModule.h): the NetCDF export, built as a shared
// object of its own and loaded when a NetCDF output is first made. Each input becomes one NetCDF-4 file with a group per kind
// of record present: header, marker, inertial, pressure, system, index. A
// group has its own unlimited dimension `record`, a `time` coordinate in
// seconds since 1970 (a declared fill value where a record has no time), the
// byte offset of each record, and every value the CSV export writes, stored
// so that it reads back exactly as decoded: doubles as doubles, the
// single-precision engineering values as floats, acc and quat packed as the
// recorder's integers with a scale factor that readers unpack them by.
//
// Records are gathered per group in buffers of one chunk and written a chunk
// at a time, compressed with the shuffle filter and deflate; the library is
// given no room to cache chunks, so each is compressed and written as soon
// as it is complete and memory stays flat whatever the size of the input.
//
// The file is a temporary file that this output creates itself, in the
// folder (util/fileOut.h), and renamed when complete. The library is handed
// that file by its descriptor (/proc/self/fd/N), never by a name of the
// input's making: it reads a backslash as a folder separator, and the file
// must be the one created, whatever the name. The first library call that
// fails ends the writing; its error text is reported with the file's final
// name at the end of the input, and the file is removed.
//
// The HDF5 library under NetCDF cannot recover from a write that fails while
// it flushes its metadata: closing the file then fails, leaves its state
// broken, and the process crashes. So before each call into the library
// this output makes sure the disk has room for what the call may write
// (reserved past the end of the file, and within the file-size limit), and
// gives the file up itself, before the library meets a failed write, when
// there is none.
//
// The NetCDF library and the HDF5 library under it keep process-wide state
// and are not safe to call from two threads at once: every call into them
// is made under one lock (libraryLock), so that exports on several threads
// take turns in the library and nowhere else.
#include "outputs/netcdf/netcdfModule.h"

#include <netcdf.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include "outputs/netcdf/fastDeflate.h"
#include "outputs/netcdf/variables.h"
#include "util/fileOut.h"

namespace zarn {

namespace {

using Var = NcVar;
constexpr double kNoTime = NC_FILL_DOUBLE;

nc_type ncType(NcType t) {
    switch (t) {
        case NcType::byte: return NC_BYTE;
        case NcType::ushort: return NC_USHORT;
        case NcType::int32: return NC_INT;
        case NcType::floatType: return NC_FLOAT;
        case NcType::doubleType: return NC_DOUBLE;
        case NcType::uint64: return NC_UINT64;
        case NcType::string: return NC_STRING;
    }
    return NC_STRING;
}

struct Group;
using Filler = void (*)(const Record&, Group&);

struct Kind {
    const char* name;
    const char* title;
    size_t chunk;  // records per chunk, and per write
    const Var* vars;
    int numVars;
    Filler fill;  // stores the values after offset and time
};

struct Group {
    bool defined = false;
    int id = 0;
    int var[kMaxVars] = {};
    uint64_t written = 0;  // records in the file
    size_t n = 0;          // records in the buffers
    std::vector<unsigned char> col[kMaxVars];
};

// A text value of the string variable: the rendered index file name.
using NameText = char[kMaxNameText + 1];

size_t valueSize(nc_type t) {
    switch (t) {
        case NC_BYTE: return 1;
        case NC_USHORT: return 2;
        case NC_INT:
        case NC_FLOAT: return 4;
        case NC_DOUBLE:
        case NC_UINT64: return 8;
        default: return sizeof(NameText);  // NC_STRING
    }
}

template <typename T>
void set(Group& g, int v, T x) {
    std::memcpy(g.col[v].data() + g.n * sizeof(T), &x, sizeof(T));
}

void fillHeader(const Record& r, Group& g) {
    const FileHdr& h = r.hdr;
    set(g, 2, h.ver);
    set(g, 3, h.id);
    set(g, 4, h.rate);
    set(g, 5, h.durS);
}

void fillMarker(const Record&, Group&) {}

void fillInertial(const Record& r, Group& g) {
    const Inertial& d = r.data;
    set(g, 2, d.sample);
    // Packed: the raw integers, which the scale factors turn back into acc and quat.
    for (int i = 0; i < 3; ++i) set(g, 3 + i, d.accRaw[i]);
    for (int j = 0; j < 4; ++j) set(g, 6 + j, static_cast<int32_t>(d.quatRaw[j]));
    set(g, 10, d.norm);
    set(g, 11, static_cast<signed char>(d.valid ? 1 : 0));
}

void fillPressure(const Record& r, Group& g) {
    set(g, 2, r.press.counts);
    set(g, 3, r.press.volts);
    set(g, 4, r.press.bar);
}

void fillIndex(const Record& r, Group& g) {
    const IndexRcd& x = r.index;
    set(g, 2, x.durS);
    set(g, 3, x.maxVal);
    std::memcpy(g.col[4].data() + g.n * sizeof(NameText), x.file, sizeof(NameText));
}

void fillSystem(const Record& r, Group& g) {
    const SysRcd& y = r.sys;
    set(g, 2, y.batt);
    set(g, 3, y.vmodem);
    set(g, 4, y.extBar);
    set(g, 5, y.intPsia);
    set(g, 6, y.tempC);
    set(g, 7, y.humPct);
}

// Indexed by record type; the names, titles and variables are those of the
// group layout.
const Kind kinds[kNumRecordTypes] = {
    {kNcGroups[0].name, kNcGroups[0].title, 1024, headerVars, kNcGroups[0].numVars, fillHeader},
    {kNcGroups[1].name, kNcGroups[1].title, 4096, markerVars, kNcGroups[1].numVars, fillMarker},
    {kNcGroups[2].name, kNcGroups[2].title, 65536, inertialVars, kNcGroups[2].numVars, fillInertial},
    {kNcGroups[3].name, kNcGroups[3].title, 4096, pressureVars, kNcGroups[3].numVars, fillPressure},
    {kNcGroups[4].name, kNcGroups[4].title, 1024, indexVars, kNcGroups[4].numVars, fillIndex},
    {kNcGroups[5].name, kNcGroups[5].title, 1024, systemVars, kNcGroups[5].numVars, fillSystem},
};

constexpr int kDeflateLevel = 1;

// Room kept free past the end of the file for the library's metadata (its
// object headers, chunk indexes and heaps), besides the values of a call.
// The most metadata seen written in one call is about 56 kB (the closing
// flush of a file with every kind of record); this is more than twice that.
constexpr uint64_t kMetadataRoom = 128 * 1024;

std::mutex& libraryLock() {
    static std::mutex lock;
    return lock;
}

// "YYYY-MM-DDThh:mm:ssZ" of a whole second.
std::string utcSeconds(double t) {
    char text[kUtcTextSize];
    const size_t n = renderUtc(text, t);
    return std::string(text, n - 8) + "Z";  // without ".ffffff"
}

class NetcdfOutput : public Sink {
public:
    NetcdfOutput(const NetcdfOptions& options, Messages& messages) : opt_(options), messages_(messages) {}
    ~NetcdfOutput() override {
        if (ncid_ >= 0) abandonFile();
        closeTemp();
        removeTempFile(tempPath_, opt_.watch);
    }

    InertialNeed inertialNeed() const override { return InertialNeed::records; }

    void begin(const InputFile& in) override {
        finalPath_ = joinPath(opt_.folder, std::string(in.name != nullptr ? in.name : "") + ".nc");
        failed_ = false;
        error_.clear();
        haveHeader_ = false;
        for (Group& g : groups_) g = Group();
        exportTime_ = utcSeconds(static_cast<double>(std::time(nullptr)));
        ncid_ = -1;
        haveTempId_ = false;
        reserved_ = false;
        fd_ = createTempFile(opt_.folder, tempPath_, opt_.watch);
        if (fd_ < 0) {
            failSystem(errno);
            return;
        }
#ifndef _WIN32
        struct stat st {};
        if (::fstat(fd_, &st) == 0) {
            haveTempId_ = true;
            tempDev_ = st.st_dev;
            tempIno_ = st.st_ino;
        }
#endif
        const std::string path = libraryPath();
        {
            std::lock_guard<std::mutex> lock(libraryLock());
            useFastDeflate();
        }
        if (!nc([&] { return nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid_); })) ncid_ = -1;
    }

    void record(const Record& r) override {
        if (failed_) return;
        if (r.type == fileHdrRcd) {
            haveHeader_ = true;
            latestHeader_ = r;
        }
        Group& g = groups_[r.type];
        if (ncid_ < 0) return;
        if (!g.defined && !defineGroup(r.type)) return;
        set(g, 0, r.offset);
        set(g, 1, r.hasTime ? r.time : kNoTime);
        kinds[r.type].fill(r, g);
        if (++g.n == kinds[r.type].chunk) flushGroup(r.type);
    }

    // The file appears under its final name only when every write, the
    // closing and the sync to the disk succeeded; otherwise it is removed.
    bool end(const InputFile& in, const FileEnd& e) override {
        if (!e.readError && ncid_ >= 0) {
            for (uint8_t t = 0; t < kNumRecordTypes; ++t) flushGroup(t);
            writeGlobals(in, e);
            // Everything is written out first, where a failure leaves the file
            // in a state it can be let go from; the close then has nothing left
            // to write.
            if (nc([&] { return nc_sync(ncid_); })) {
                // A close the library was called for has let go of the file,
                // even when it failed; one refused for want of room has not.
                nc([&] { return nc_close(ncid_); });
                if (called_) ncid_ = -1;
            }
        }
        if (ncid_ >= 0) abandonFile();
        ncid_ = -1;
        for (Group& g : groups_) g = Group();
        if (e.readError) {
            // The input could not be read to its end: there is nothing to keep,
            // and the reason is reported with the input.
            closeTemp();
            removeTempFile(tempPath_, opt_.watch);
            return true;
        }
        if (!failed_) {
            dropReserve();
            if (const int err = syncFile(fd_); err != 0) failSystem(err);
        }
        closeTemp();
        if (!failed_) {
            if (const int err = renameOver(tempPath_, finalPath_); err != 0) {
                failSystem(err);
            } else {
                if (opt_.watch != nullptr) opt_.watch->gone(tempPath_);
                tempPath_.clear();
                if (const int err2 = syncFolder(opt_.folder); err2 != 0) failSystem(err2);
            }
        }
        if (failed_) {
            removeTempFile(tempPath_, opt_.watch);
            messages_.error("cannot write " + finalPath_ + ": " + error_);
            return false;
        }
        return true;
    }

private:
    // The name the library opens the file by: the descriptor of the file
    // this output created, where the system has such names.
    std::string libraryPath() const {
#ifdef __linux__
        const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd_);
        if (::access(byDescriptor.c_str(), F_OK) == 0) return byDescriptor;
#endif
        return tempPath_;
    }

    void closeTemp() {
#ifndef _WIN32
        if (fd_ >= 0) ::close(fd_);
#endif
        fd_ = -1;
    }

    // Makes sure the file has room for `bytes` of values and the library's
    // metadata before a call into the library: reserved on the disk past the
    // end of the file (kept out of its size), and within the process's
    // file-size limit. Where the file system reserves nothing, its free space
    // is checked instead. False (and the file failed, with the reason) when
    // there is no room.
    bool makeRoom(uint64_t bytes) {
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
    void dropReserve() {
#ifndef _WIN32
        struct stat st {};
        if (reserved_ && fd_ >= 0 && ::fstat(fd_, &st) == 0 && ::ftruncate(fd_, st.st_size) != 0) failSystem(errno);
#endif
        reserved_ = false;
    }

    void failSystem(int err) {
        if (failed_) return;
        failed_ = true;
        error_ = std::strerror(err != 0 ? err : EIO);
    }

    // Keeps the first failure. A library error that stems from the system (a
    // full disk, say) is reported with the system's reason as well.
    void fail(int status, int err) {
        if (failed_) return;
        failed_ = true;
        error_ = nc_strerror(status);
        if (status < 0 && err != 0) {
            const char* sys = std::strerror(err);
            if (error_.find(sys) == std::string::npos) error_ += std::string(" (") + sys + ")";
        }
    }

    // Runs one library call, under the library's lock, unless the file has
    // already failed or has no room for what the call may write: `bytes` of
    // values and metadata.
    template <typename Call>
    bool nc(Call call, uint64_t bytes = 0) {
        called_ = false;
        if (failed_ || !makeRoom(bytes)) return false;
        called_ = true;
        int status, err;
        {
            std::lock_guard<std::mutex> lock(libraryLock());
            errno = 0;
            status = call();
            err = errno;
        }
        if (status == NC_NOERR) return true;
        fail(status, err);
        return false;
    }

    bool putText(int id, int var, const char* name, const char* text) {
        return nc([&] { return nc_put_att_text(id, var, name, std::strlen(text), text); });
    }

    bool defineGroup(uint8_t type) {
        const Kind& k = kinds[type];
        Group& g = groups_[type];
        int dim = 0;
        if (!nc([&] { return nc_def_grp(ncid_, k.name, &g.id); })) return false;
        if (!nc([&] { return nc_def_dim(g.id, "record", NC_UNLIMITED, &dim); })) return false;
        putText(g.id, NC_GLOBAL, "long_name", k.title);
        for (int v = 0; v < k.numVars; ++v) {
            const Var& d = k.vars[v];
            int& id = g.var[v];
            if (!nc([&] { return nc_def_var(g.id, d.name, ncType(d.type), 1, &dim, &id); })) return false;
            const size_t chunk = k.chunk;
            nc([&] { return nc_def_var_chunking(g.id, id, NC_CHUNKED, &chunk); });
            // Strings are of variable length: the library compresses none.
            if (d.type != NcType::string) nc([&] { return nc_def_var_deflate(g.id, id, 1, 1, kDeflateLevel); });
            // No chunk cache: a chunk is compressed and written as soon as it is
            // put whole, and no copy of it is kept.
            nc([&] { return nc_set_var_chunk_cache(g.id, id, 1, 1, 1.0f); });
            if (v == 1) {
                nc([&] { return nc_def_var_fill(g.id, id, NC_FILL, &kNoTime); });
                putText(g.id, id, "standard_name", "time");
                putText(g.id, id, "calendar", "standard");
            }
            putText(g.id, id, "long_name", d.longName);
            if (d.scaleFactor != 0) {
                const double scale = d.scaleFactor;
                nc([&] { return nc_put_att_double(g.id, id, "scale_factor", NC_DOUBLE, 1, &scale); });
            }
            if (d.units != nullptr) putText(g.id, id, "units", d.units);
            if (d.comment != nullptr) putText(g.id, id, "comment", d.comment);
            if (v != 1) putText(g.id, id, "coordinates", "time");
            g.col[v].resize(chunk * valueSize(ncType(d.type)));
        }
        if (type == dataRcd) {
            const int valid = g.var[11];
            const signed char flags[2] = {0, 1};
            nc([&] { return nc_put_att_schar(g.id, valid, "flag_values", NC_BYTE, 2, flags); });
            putText(g.id, valid, "flag_meanings", "invalid valid");
        }
        g.defined = !failed_;
        return g.defined;
    }

    // Writes the buffered records of a group to the file.
    void flushGroup(uint8_t type) {
        const Kind& k = kinds[type];
        Group& g = groups_[type];
        if (g.n == 0) return;
        const size_t start = g.written, count = g.n;
        std::vector<const char*> names;
        for (int v = 0; v < k.numVars && !failed_; ++v) {
            const void* data = g.col[v].data();
            if (k.vars[v].type == NcType::string) {
                const auto* texts = reinterpret_cast<const NameText*>(g.col[v].data());
                names.assign(count, nullptr);
                for (size_t i = 0; i < count; ++i) names[i] = texts[i];
                data = names.data();
            }
            // A string is written with its length and its place in the heap.
            const uint64_t bytes = count * (valueSize(ncType(k.vars[v].type)) + (k.vars[v].type == NcType::string ? 32 : 0));
            nc([&] { return nc_put_vara(g.id, g.var[v], &start, &count, data); }, bytes);
        }
        g.written += g.n;
        g.n = 0;
    }

    void writeGlobals(const InputFile& in, const FileEnd& e) {
        putText(ncid_, NC_GLOBAL, "Conventions", "CF-1.8");
        putText(ncid_, NC_GLOBAL, "title", (std::string("Records of the recording ") + in.path).c_str());
        const std::string source = std::string(in.path) + ", " + std::to_string(e.bytes) +
                                   " bytes, decoded by davore " DAVORE_VERSION;
        putText(ncid_, NC_GLOBAL, "source", source.c_str());
        putText(ncid_, NC_GLOBAL, "history", (exportTime_ + " " + opt_.commandLine).c_str());
        const double epsilon = opt_.epsilon;
        nc([&] { return nc_put_att_double(ncid_, NC_GLOBAL, "epsilon", NC_DOUBLE, 1, &epsilon); });
        if (haveHeader_) {
            const FileHdr& h = latestHeader_.hdr;
            nc([&] { return nc_put_att_ushort(ncid_, NC_GLOBAL, "header_ver", NC_USHORT, 1, &h.ver); });
            nc([&] { return nc_put_att_ushort(ncid_, NC_GLOBAL, "header_id", NC_USHORT, 1, &h.id); });
            nc([&] { return nc_put_att_ushort(ncid_, NC_GLOBAL, "header_rate", NC_USHORT, 1, &h.rate); });
            char start[kUtcTextSize];
            renderUtc(start, latestHeader_.time);
            putText(ncid_, NC_GLOBAL, "header_start", start);
            const double dur = h.durS;
            nc([&] { return nc_put_att_double(ncid_, NC_GLOBAL, "header_duration_s", NC_DOUBLE, 1, &dur); });
        }
    }

    // Lets go of a file that is not to be kept. The library cannot close a
    // file whose writes fail: the close writes again, fails, and leaves the
    // library's state broken, so that it crashes then or when the program
    // ends. So the descriptors the library opened on this output's own
    // temporary file (found by its device and inode; this output's own
    // descriptor and every other one are left alone) are first pointed at a
    // file in memory, where the closing writes succeed, and the file is
    // closed there; the caller removes its name. All of it happens under the
    // library's lock.
    void abandonFile() {
        std::lock_guard<std::mutex> lock(libraryLock());
#ifndef _WIN32
        if (haveTempId_) {
#ifdef __linux__
            const int spare = memfd_create("davore-abandoned", MFD_CLOEXEC);
#else
            const int spare = ::open("/dev/null", O_RDWR | O_CLOEXEC);
#endif
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator("/dev/fd", ec)) {
                const int fd = std::atoi(e.path().filename().c_str());
                struct stat st {};
                if (spare >= 0 && fd != spare && fd != fd_ && ::fstat(fd, &st) == 0 && st.st_dev == tempDev_ &&
                    st.st_ino == tempIno_)
                    ::dup2(spare, fd);
            }
            if (spare >= 0) ::close(spare);
        }
#endif
        nc_abort(ncid_);
    }

    NetcdfOptions opt_;
    Messages& messages_;
    // The file of the current input.
    std::string finalPath_, tempPath_;
    int fd_ = -1;            // this output's descriptor of the temporary file
    bool called_ = false;    // the latest call of nc() reached the library
    bool reserved_ = false;  // room was reserved past its end
    int ncid_ = -1;
    bool failed_ = false;
    std::string error_;  // the first failure's reason
    Group groups_[kNumRecordTypes];
    bool haveHeader_ = false;
    Record latestHeader_{};
    std::string exportTime_;
    // Which file the temporary one is, to find the library's descriptors of it.
    bool haveTempId_ = false;
#ifndef _WIN32
    dev_t tempDev_{};
    ino_t tempIno_{};
#endif
};

}  // namespace

const NetcdfModule kModule = {
    kNetcdfModuleInterface,
    DAVORE_VERSION,
    [](const NetcdfOptions& options, Messages& messages) -> Sink* { return new NetcdfOutput(options, messages); },
};

}  // namespace zarn

extern "C" __attribute__((visibility("default"))) const zarn::NetcdfModule* davoreNetcdfModule() {
    return &zarn::kModule;
}
