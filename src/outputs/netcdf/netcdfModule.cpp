// The NetCDF module (netcdfModule.h): the NetCDF export, built as a shared
// object of its own and loaded when a NetCDF output is first made. Each
// input becomes one NetCDF-4 file with a group per kind of record present:
// header, marker, inertial, pressure, system, index. A
// group has its own unlimited dimension `record`, a `time` coordinate in
// seconds since 1970 (NaN, the declared fill value, where a record has no time), the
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
// Three threads share the work: the decoding thread fills the buffers; the
// library's thread (LibraryThread) makes every call into the library, in
// order, for the chunks handed to it; and the press (ChunkPress) compresses
// whole chunks ahead of those calls, with the same filter, so that the
// library's calls mostly copy streams already made (fastDeflate.h) and the
// compression, most of the work, runs on both cores. The deflate filter is
// libdeflate's, put in place of HDF5's (fastDeflate.h).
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

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include "analysis/dives.h"
#include "analysis/orientation.h"
#include "outputs/netcdf/fastDeflate.h"
#include "outputs/netcdf/variables.h"
#include "util/fileOut.h"

namespace zarn {

namespace {

using Var = NcVar;
// The time of a record that has none: missing, as CF tools and xarray read
// a NaN fill value.
constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();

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

// The values of one chunk of a group's records, a buffer per variable.
using ColumnSet = std::array<std::vector<unsigned char>, kMaxVars>;

struct Kind {
    const char* name;
    const char* title;
    size_t chunk;  // records per chunk, and per write
    const Var* vars;
    int numVars;
    Filler fill;  // stores the values after offset and time
};

// A group as the decoding thread fills it.
struct Group {
    bool defined = false;                // its definition is on its way to the file
    uint64_t written = 0;                // records handed on to be written
    size_t n = 0;                        // records in the buffers
    std::shared_ptr<ColumnSet> col;      // the buffers being filled
};

// A group as the library knows it, on the thread that writes.
struct GroupIds {
    int id = 0;
    int var[kMaxVars] = {};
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
    std::memcpy((*g.col)[static_cast<size_t>(v)].data() + g.n * sizeof(T), &x, sizeof(T));
}

void fillHeader(const Record& r, Group& g) {
    const Header& h = r.header;
    set(g, 2, h.ver);
    set(g, 3, h.id);
    set(g, 4, h.rate);
    set(g, 5, h.durS);
}

void fillMarker(const Record&, Group&) {}

void fillInertial(const Record& r, Group& g) {
    const Inertial& d = r.inertial;
    set(g, 2, d.sample);
    // Packed: the raw integers, which the scale factors turn back into acc and quat.
    for (int i = 0; i < 3; ++i) set(g, 3 + i, d.accRaw[i]);
    for (int j = 0; j < 4; ++j) set(g, 6 + j, static_cast<int32_t>(d.quatRaw[j]));
    set(g, 10, d.norm);
    set(g, 11, static_cast<signed char>(d.valid ? 1 : 0));
}

void fillPressure(const Record& r, Group& g) {
    set(g, 2, r.pressure.counts);
    set(g, 3, r.pressure.volts);
    set(g, 4, r.pressure.bar);
}

void fillIndex(const Record& r, Group& g) {
    const Index& x = r.index;
    set(g, 2, x.durS);
    set(g, 3, x.maxVal);
    std::memcpy((*g.col)[4].data() + g.n * sizeof(NameText), x.file, sizeof(NameText));
}

void fillSystem(const Record& r, Group& g) {
    const System& y = r.system;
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
    {kNcGroups[0].name, kNcGroups[0].title, 1024, headerVars.data(), kNcGroups[0].numVars, fillHeader},
    {kNcGroups[1].name, kNcGroups[1].title, 4096, markerVars.data(), kNcGroups[1].numVars, fillMarker},
    {kNcGroups[2].name, kNcGroups[2].title, 65536, inertialVars.data(), kNcGroups[2].numVars, fillInertial},
    {kNcGroups[3].name, kNcGroups[3].title, 4096, pressureVars.data(), kNcGroups[3].numVars, fillPressure},
    {kNcGroups[4].name, kNcGroups[4].title, 1024, indexVars.data(), kNcGroups[4].numVars, fillIndex},
    {kNcGroups[5].name, kNcGroups[5].title, 1024, systemVars.data(), kNcGroups[5].numVars, fillSystem},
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

// The thread that makes an output's calls into the library, in the order
// they are posted, while the decoding thread goes on: the compression of
// each chunk, most of an export's work, happens there, on a second core.
// At most kMaxPending jobs wait, so that memory stays flat when the writing
// is the slower.
class LibraryThread {
public:
    LibraryThread() = default;
    LibraryThread(const LibraryThread&) = delete;
    LibraryThread& operator=(const LibraryThread&) = delete;
    ~LibraryThread() { stop(); }

    void post(std::function<void()> job) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        room_.wait(lock, [this] { return jobs_.size() < kMaxPending; });
        jobs_.push_back(std::move(job));
        wake_.notify_one();
    }

    // Waits until every job posted has run.
    void drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
    }

    // Drops the jobs still waiting and ends the thread.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!thread_.joinable()) return;
            quit_ = true;
            jobs_.clear();
            wake_.notify_one();
        }
        thread_.join();
        quit_ = false;
    }

private:
    static constexpr size_t kMaxPending = 2;

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
            if (quit_) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            room_.notify_one();
            lock.unlock();
            job();
            lock.lock();
            busy_ = false;
            if (jobs_.empty()) idle_.notify_all();
        }
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_, room_, idle_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool quit_ = false;
};

// One chunk of one variable to compress ahead, and how far it has come:
// waiting, then taken either by the press (preparing, then ready) or by the
// library's thread, which then lets the filter compress it (skipped).
struct PrepTask {
    enum State : int { waiting, preparing, ready, skipped };
    const unsigned char* data = nullptr;  // null: nothing to prepare
    size_t bytes = 0, valueSize = 0;
    std::atomic<int> state{waiting};
    PreparedChunk chunk;
};

// The buffers of prepared chunks, used again for chunk after chunk, so
// that none is made anew for each (the threads that compress take from it).
class ChunkPool {
public:
    PreparedChunk take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.empty()) return {};
        PreparedChunk c = std::move(spare_.back());
        spare_.pop_back();
        return c;
    }
    void giveBack(PreparedChunk&& c) {
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(c));
    }

private:
    std::mutex mutex_;
    std::vector<PreparedChunk> spare_;
};

// The chunks of one write of a group: a task per variable.
struct PrepJob {
    std::array<PrepTask, kMaxVars> tasks;
    std::shared_ptr<const ColumnSet> columns;  // kept while the press may read them
    ChunkPool* pool = nullptr;
};

// A thread that compresses chunks ahead of the library's thread (see
// UsePreparedChunk), in the order they are posted; the library's thread
// takes in turn whatever chunk the press has not yet started, so that both
// compress at once.
class ChunkPress {
public:
    ChunkPress() = default;
    ChunkPress(const ChunkPress&) = delete;
    ChunkPress& operator=(const ChunkPress&) = delete;
    ~ChunkPress() { stop(); }

    void post(std::shared_ptr<PrepJob> job) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        jobs_.push_back(std::move(job));
        wake_.notify_one();
    }

    // Ends the thread once the chunk it is compressing is done; the chunks
    // it has not started stay waiting.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!thread_.joinable()) return;
            quit_ = true;
            jobs_.clear();
            wake_.notify_one();
        }
        thread_.join();
        quit_ = false;
    }

    // Takes task `v` of `job` for the library's thread: the prepared chunk,
    // or null when it is to be compressed in the library's call. While the
    // press is compressing it, the library's thread compresses the job's
    // last chunk still waiting, rather than wait.
    static const PreparedChunk* take(PrepJob& job, size_t v) {
        PrepTask& t = job.tasks[v];
        if (t.data == nullptr) return nullptr;
        int state = PrepTask::waiting;
        if (t.state.compare_exchange_strong(state, PrepTask::skipped)) return nullptr;
        while ((state = t.state.load()) == PrepTask::preparing) {
            if (!prepareOne(job, v + 1, true)) t.state.wait(PrepTask::preparing);
        }
        return state == PrepTask::ready ? &t.chunk : nullptr;
    }

    // Prepares one waiting task of `job` from task `from` on: the first, or
    // the last when `last`. False when none was waiting.
    static bool prepareOne(PrepJob& job, size_t from, bool last) {
        for (size_t i = from; i < job.tasks.size(); ++i) {
            PrepTask& t = job.tasks[last ? job.tasks.size() - 1 - (i - from) : i];
            int state = PrepTask::waiting;
            if (t.data == nullptr || !t.state.compare_exchange_strong(state, PrepTask::preparing)) continue;
            t.chunk = job.pool->take();
            prepareChunk(t.data, t.bytes, t.valueSize, kDeflateLevel, t.chunk);
            t.state.store(PrepTask::ready);
            t.state.notify_all();
            return true;
        }
        return false;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
            if (quit_) return;
            std::shared_ptr<PrepJob> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            while (!stopping() && prepareOne(*job, 0, false)) {
            }
            lock.lock();
        }
    }

    bool stopping() {
        std::lock_guard<std::mutex> lock(mutex_);
        return quit_;
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<PrepJob>> jobs_;
    bool quit_ = false;
};

class NetcdfOutput : public Sink {
public:
    NetcdfOutput(const NetcdfOptions& options, Messages& messages) : opt_(options), messages_(messages) {
        std::copy(std::begin(kinds), std::end(kinds), kinds_);
        if (opt_.euler) {
            // The inertial group with heading, pitch and roll after its other variables.
            Kind& k = kinds_[inertialRecord];
            std::copy(k.vars, k.vars + k.numVars, inertialEuler_.begin());
            std::copy(std::begin(eulerVars), std::end(eulerVars), inertialEuler_.begin() + k.numVars);
            k.vars = inertialEuler_.data();
            k.numVars += numNcVars(eulerVars);
        }
    }
    ~NetcdfOutput() override {
        library_.stop();  // first: a job of it may wait for the press
        press_.stop();
        if (ncid_ >= 0) abandonFile();
        closeTemp();
        removeTempFile(tempPath_, opt_.watch);
    }

    InertialNeed inertialNeed() const override { return InertialNeed::records; }

    void begin(const InputFile& in) override {
        finalPath_ = joinPath(opt_.folder, std::string(in.name != nullptr ? in.name : "") + ".nc");
        failed_ = false;
        gaveUp_ = false;
        error_.clear();
        haveHeader_ = false;
        for (Group& g : groups_) g = Group();
        for (GroupIds& g : ids_) g = GroupIds();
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
            fastDeflate_ = useFastDeflate();
        }
        if (!nc([&] { return nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid_); })) ncid_ = -1;
    }

    // Runs on the decoding thread: the values go into the group's buffers,
    // and each full chunk, like every library call, to the library's thread.
    void record(const Record& r) override {
        if (gaveUp_.load(std::memory_order_relaxed)) return;
        if (r.type == headerRecord) {
            haveHeader_ = true;
            latestHeader_ = r;
        }
        Group& g = groups_[r.type];
        if (ncid_ < 0) return;
        if (!g.defined) {
            g.defined = true;
            const uint8_t type = r.type;
            library_.post([this, type] { defineGroup(type); });
        }
        if (!g.col) g.col = takeBuffers(r.type);
        set(g, 0, r.offset);
        set(g, 1, r.hasTime ? r.time : kNoTime);
        kinds_[r.type].fill(r, g);
        if (opt_.euler && r.type == inertialRecord) fillEuler(r, g);
        const bool depth = r.type == pressureRecord || r.type == systemRecord;
        if (++g.n == kinds_[r.type].chunk) {
            if (depth && holdDepths()) holdGroup(r.type);
            else flushGroup(r.type);
        }
    }

    // The file appears under its final name only when every write, the
    // closing and the sync to the disk succeeded; otherwise it is removed.
    bool end(const InputFile& in, const FileEnd& e) override {
        if (!e.readError && ncid_ >= 0) {
            if (holdDepths()) {
                const std::optional<double> surface = opt_.dives->results().surfaceBar;
                for (uint8_t t : {pressureRecord, systemRecord}) writeHeld(t, surface);
            }
            for (uint8_t t = 0; t < kNumRecordTypes; ++t) flushGroup(t);
            const std::string path = in.path;
            const uint64_t bytes = e.bytes;
            std::vector<NcAttribute> recording;
            if (opt_.recordingAttributes) recording = opt_.recordingAttributes();
            // The dives, when the surface pressure they are measured from is
            // known (the recording has pressure readings, or it was given).
            const DiveResults* dives = opt_.dives != nullptr ? &opt_.dives->results() : nullptr;
            if (dives != nullptr && dives->surfaceBar) {
                recording.push_back(NcAttribute::ofReal("surface_bar", *dives->surfaceBar));
                recording.push_back(NcAttribute::ofText("surface_bar_estimated", dives->surfaceEstimated ? "true" : "false"));
                std::vector<Dive> all = dives->dives;
                all.insert(all.end(), dives->moreDives.begin(), dives->moreDives.end());
                library_.post([this, all = std::move(all), o = opt_.dives->options()] { writeDives(all, o); });
            }
            if (opt_.euler)
                recording.push_back(NcAttribute::ofText(
                    "orientation_convention",
                    "heading, pitch and roll of the inertial group: aerospace Z-Y-X angles in degrees, of the "
                    "quaternion (w, x, y, z) normalised first, in the recorder's own frame"));
            library_.post([this, path, bytes, recording = std::move(recording),
                           comment = groupsComment(dives != nullptr && dives->surfaceBar)] {
                writeGlobals(path, bytes, comment, recording);
                // Everything is written out first, where a failure leaves the
                // file in a state it can be let go from; the close then has
                // nothing left to write.
                if (nc([&] { return nc_sync(ncid_); })) {
                    // A close the library was called for has let go of the file,
                    // even when it failed; one refused for want of room has not.
                    nc([&] { return nc_close(ncid_); });
                    if (called_) ncid_ = -1;
                }
            });
        }
        // From here on, only this thread touches the file.
        library_.drain();
        for (auto& h : held_) h.clear();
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
        gaveUp_ = true;
        error_ = std::strerror(err != 0 ? err : EIO);
    }

    // Keeps the first failure. A library error that stems from the system (a
    // full disk, say) is reported with the system's reason as well.
    void fail(int status, int err) {
        if (failed_) return;
        failed_ = true;
        gaveUp_ = true;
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

    // Buffers for a chunk of a group's records: a set the library's thread
    // has written out, or a new one.
    std::shared_ptr<ColumnSet> takeBuffers(uint8_t type) {
        {
            std::lock_guard<std::mutex> lock(spareLock_);
            if (!spare_[type].empty()) {
                std::shared_ptr<ColumnSet> cols = std::move(spare_[type].back());
                spare_[type].pop_back();
                return cols;
            }
        }
        const Kind& k = kinds_[type];
        auto cols = std::make_shared<ColumnSet>();
        for (int v = 0; v < k.numVars; ++v)
            (*cols)[static_cast<size_t>(v)].resize(k.chunk * valueSize(ncType(k.vars[v].type)));
        return cols;
    }

    void giveBack(uint8_t type, std::shared_ptr<ColumnSet> cols) {
        std::lock_guard<std::mutex> lock(spareLock_);
        spare_[type].push_back(std::move(cols));
    }

    // Runs on the library's thread, as every function below.
    bool defineGroup(uint8_t type) {
        const Kind& k = kinds_[type];
        GroupIds& g = ids_[type];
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
            // NaN, declared missing: a record without a time, and the
            // orientation of an invalid quaternion.
            if (d.nanMissing) {
                const float nanFloat = std::numeric_limits<float>::quiet_NaN();
                const void* fill = d.type == NcType::floatType ? static_cast<const void*>(&nanFloat) : &kNoTime;
                nc([&] { return nc_def_var_fill(g.id, id, NC_FILL, fill); });
            }
            if (d.standardName != nullptr) putText(g.id, id, "standard_name", d.standardName);
            if (v == 1) putText(g.id, id, "calendar", "standard");
            putText(g.id, id, "long_name", d.longName);
            if (d.scaleFactor != 0) {
                const double scale = d.scaleFactor;
                nc([&] { return nc_put_att_double(g.id, id, "scale_factor", NC_DOUBLE, 1, &scale); });
            }
            if (d.units != nullptr) putText(g.id, id, "units", d.units);
            if (d.positive != nullptr) putText(g.id, id, "positive", d.positive);
            if (d.comment != nullptr) putText(g.id, id, "comment", d.comment);
            if (v != 1) putText(g.id, id, "coordinates", "time");
        }
        if (type == inertialRecord) {
            const int valid = g.var[11];
            const signed char flags[2] = {0, 1};
            nc([&] { return nc_put_att_schar(g.id, valid, "flag_values", NC_BYTE, 2, flags); });
            putText(g.id, valid, "flag_meanings", "invalid valid");
        }
        return !failed_;
    }

    // The depths of the external pressures come after the record's other
    // values (index 4 in both groups: bar, ext_bar), from the surface
    // pressure; NaN when it is not known.
    static constexpr int kDepthOf = 4;
    std::optional<double> givenSurface() const {
        return opt_.dives != nullptr ? opt_.dives->options().surfaceBar : std::nullopt;
    }
    // Whether the pressure and system groups wait for the input's end: their
    // depths come from a surface pressure estimated from the whole recording.
    bool holdDepths() const { return opt_.dives != nullptr && !givenSurface(); }

    void fillDepths(uint8_t type, ColumnSet& cols, size_t count, const std::optional<double>& surface) const {
        const int depthVar = kinds_[type].numVars - 1;
        const double density = opt_.dives != nullptr ? opt_.dives->options().density : 0;
        for (size_t i = 0; i < count; ++i) {
            float bar = 0;
            std::memcpy(&bar, cols[kDepthOf].data() + i * sizeof bar, sizeof bar);
            const float depth =
                surface ? depthOfBar(bar, *surface, density) : std::numeric_limits<float>::quiet_NaN();
            std::memcpy(cols[static_cast<size_t>(depthVar)].data() + i * sizeof depth, &depth, sizeof depth);
        }
    }

    // Keeps a full chunk of a group until the surface pressure is known.
    void holdGroup(uint8_t type) {
        Group& g = groups_[type];
        held_[type == pressureRecord ? 0 : 1].push_back(HeldChunk{std::move(g.col), g.n});
        g.n = 0;
    }

    // Hands on the chunks kept of a group, and then its last one, with
    // their depths.
    void writeHeld(uint8_t type, const std::optional<double>& surface) {
        Group& g = groups_[type];
        std::shared_ptr<ColumnSet> last = std::move(g.col);
        const size_t lastRows = g.n;
        for (HeldChunk& h : held_[type == pressureRecord ? 0 : 1]) {
            g.col = std::move(h.cols);
            g.n = h.rows;
            flushGroup(type, surface);
        }
        held_[type == pressureRecord ? 0 : 1].clear();
        g.col = std::move(last);
        g.n = lastRows;
        flushGroup(type, surface);
    }

    // Hands the buffered records of a group to the library's thread, and
    // takes new buffers for the records to come. The depths are filled in
    // first, where the group has them.
    void flushGroup(uint8_t type) { flushGroup(type, givenSurface()); }
    void flushGroup(uint8_t type, const std::optional<double>& surface) {
        Group& g = groups_[type];
        if (g.n == 0) return;
        if (type == pressureRecord || type == systemRecord) fillDepths(type, *g.col, g.n, surface);
        const size_t start = g.written, count = g.n;
        // Whole chunks are compressed ahead, on the press's thread, when the
        // library compresses with the filter that can take them.
        std::shared_ptr<PrepJob> prep;
        const Kind& k = kinds_[type];
        if (fastDeflate_ && count == k.chunk) {
            prep = std::make_shared<PrepJob>();
            prep->columns = g.col;
            prep->pool = &chunkPool_;
            for (int v = 0; v < k.numVars; ++v) {
                if (k.vars[v].type == NcType::string) continue;
                PrepTask& t = prep->tasks[static_cast<size_t>(v)];
                t.valueSize = valueSize(ncType(k.vars[v].type));
                t.data = (*g.col)[static_cast<size_t>(v)].data();
                t.bytes = count * t.valueSize;
            }
            press_.post(prep);
        }
        library_.post([this, type, start, count, cols = std::move(g.col), prep]() mutable {
            writeChunk(type, start, count, *cols, prep.get());
            giveBack(type, std::move(cols));
        });
        g.written += g.n;
        g.n = 0;
    }

    // Writes `count` records of a group, from record `start` on.
    void writeChunk(uint8_t type, size_t start, size_t count, const ColumnSet& cols, PrepJob* prep) {
        const Kind& k = kinds_[type];
        const GroupIds& g = ids_[type];
        std::vector<const char*> names;
        for (int v = 0; v < k.numVars && !failed_; ++v) {
            const auto& col = cols[static_cast<size_t>(v)];
            const void* data = col.data();
            if (k.vars[v].type == NcType::string) {
                const auto* texts = reinterpret_cast<const NameText*>(col.data());
                names.assign(count, nullptr);
                for (size_t i = 0; i < count; ++i) names[i] = texts[i];
                data = names.data();
            }
            // A string is written with its length and its place in the heap.
            const uint64_t bytes = count * (valueSize(ncType(k.vars[v].type)) + (k.vars[v].type == NcType::string ? 32 : 0));
            // Every task is taken, written or not: none is left being compressed
            // from buffers given back.
            const PreparedChunk* ready = prep != nullptr ? ChunkPress::take(*prep, static_cast<size_t>(v)) : nullptr;
            UsePreparedChunk use(ready);
            nc([&] { return nc_put_vara(g.id, g.var[v], &start, &count, data); }, bytes);
        }
        // Every task is done or skipped now, and none will be touched again
        // but for its state: its buffers go back to the pool.
        if (prep != nullptr) {
            for (size_t v = 0; v < prep->tasks.size(); ++v) ChunkPress::take(*prep, v);
            for (PrepTask& t : prep->tasks)
                if (t.state.load() == PrepTask::ready) prep->pool->giveBack(std::move(t.chunk));
        }
    }

    void writeGlobals(const std::string& path, uint64_t bytes, const std::string& comment,
                      const std::vector<NcAttribute>& recording) {
        putText(ncid_, NC_GLOBAL, "Conventions", "CF-1.8");
        putText(ncid_, NC_GLOBAL, "title", ("Records of the recording " + path).c_str());
        putText(ncid_, NC_GLOBAL, "comment", comment.c_str());
        const std::string source = path + ", " + std::to_string(bytes) + " bytes, decoded by davore " DAVORE_VERSION;
        putText(ncid_, NC_GLOBAL, "source", source.c_str());
        putText(ncid_, NC_GLOBAL, "history", (exportTime_ + " " + opt_.commandLine).c_str());
        const double epsilon = opt_.epsilon;
        nc([&] { return nc_put_att_double(ncid_, NC_GLOBAL, "epsilon", NC_DOUBLE, 1, &epsilon); });
        if (haveHeader_) {
            const Header& h = latestHeader_.header;
            nc([&] { return nc_put_att_ushort(ncid_, NC_GLOBAL, "header_ver", NC_USHORT, 1, &h.ver); });
            nc([&] { return nc_put_att_ushort(ncid_, NC_GLOBAL, "header_id", NC_USHORT, 1, &h.id); });
            nc([&] { return nc_put_att_ushort(ncid_, NC_GLOBAL, "header_rate", NC_USHORT, 1, &h.rate); });
            char start[kUtcTextSize];
            renderUtc(start, latestHeader_.time);
            putText(ncid_, NC_GLOBAL, "header_start", start);
            const double dur = h.durS;
            nc([&] { return nc_put_att_double(ncid_, NC_GLOBAL, "header_duration_s", NC_DOUBLE, 1, &dur); });
        }
        for (const NcAttribute& a : recording) {
            const char* name = a.name.c_str();
            switch (a.kind) {
                case NcAttribute::text: putText(ncid_, NC_GLOBAL, name, a.textValue.c_str()); break;
                case NcAttribute::count: {
                    const unsigned long long v = a.countValue;
                    nc([&] { return nc_put_att_ulonglong(ncid_, NC_GLOBAL, name, NC_UINT64, 1, &v); });
                    break;
                }
                case NcAttribute::real:
                    nc([&] { return nc_put_att_double(ncid_, NC_GLOBAL, name, NC_DOUBLE, 1, &a.realValue); });
                    break;
            }
        }
    }

    // heading, pitch and roll after the inertial record's other values.
    void fillEuler(const Record& r, Group& g) const {
        const Inertial& d = r.inertial;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // To the millionth of a degree, as the CSV export writes them.
        const Euler m = d.valid ? millionthsOf(eulerFromQuaternion(d.quat[0], d.quat[1], d.quat[2], d.quat[3], d.norm))
                                : Euler{nan, nan, nan};
        const int first = numNcVars(inertialVars);
        set(g, first, m.heading / 1e6);
        set(g, first + 1, m.pitch / 1e6);
        set(g, first + 2, m.roll / 1e6);
    }

    // The dives group, on the library's thread: one record per dive, and the
    // settings they were found with.
    void writeDives(const std::vector<Dive>& dives, const DiveOptions& o) {
        int id = 0, dim = 0;
        if (!nc([&] { return nc_def_grp(ncid_, "dives", &id); })) return;
        if (!nc([&] { return nc_def_dim(id, "record", NC_UNLIMITED, &dim); })) return;
        putText(id, NC_GLOBAL, "long_name", "dives found in the external pressure");
        putText(id, NC_GLOBAL, "comment",
                "Depth is (bar - surface_bar) * 100000 / (density * 9.80665) in metres; a dive runs from the first "
                "reading deeper than the threshold to the first reading after it that is not, and is kept when it "
                "lasts at least the minimum; the bottom phase is the time deeper than 80 % of its maximum depth");
        const double settings[3] = {o.density, o.threshold, o.minSeconds};
        const char* names[3] = {"density_kg_m3", "dive_threshold_m", "dive_min_seconds"};
        for (int i = 0; i < 3; ++i)
            nc([&] { return nc_put_att_double(id, NC_GLOBAL, names[i], NC_DOUBLE, 1, &settings[i]); });
        const size_t n = dives.size();
        std::vector<double> real(n);
        std::vector<unsigned long long> count(n);
        for (int v = 0; v < numNcVars(diveVars); ++v) {
            const NcVar& d = diveVars[static_cast<size_t>(v)];
            int var = 0;
            if (!nc([&] { return nc_def_var(id, d.name, ncType(d.type), 1, &dim, &var); })) return;
            putText(id, var, "long_name", d.longName);
            if (d.units != nullptr) putText(id, var, "units", d.units);
            if (d.positive != nullptr) putText(id, var, "positive", d.positive);
            if (std::strcmp(d.units != nullptr ? d.units : "", kTimeUnits) == 0) putText(id, var, "calendar", "standard");
            if (d.comment != nullptr) putText(id, var, "comment", d.comment);
            if (n == 0) continue;
            for (size_t i = 0; i < n; ++i) {
                const Dive& x = dives[i];
                const double values[] = {0, x.start, x.end, x.duration, x.maxDepth, x.maxDepthTime,
                                         x.bottomTime, x.descentRate, x.ascentRate};
                if (v == 0) count[i] = x.number;
                else if (v == 9) count[i] = x.firstOffset;
                else if (v == 10) count[i] = x.lastOffset;
                else real[i] = values[v];
            }
            const size_t start = 0;
            const bool isCount = d.type == NcType::uint64;
            nc([&] {
                return isCount ? nc_put_vara_ulonglong(id, var, &start, &n, count.data())
                               : nc_put_vara_double(id, var, &start, &n, real.data());
            }, n * 8);
        }
    }

    // What the file holds, for a reader who opens its root: the groups there
    // are, and how to read them. Made on the decoding thread.
    std::string groupsComment(bool withDives) const {
        std::string groups;
        for (uint8_t t = 0; t < kNumRecordTypes; ++t) {
            if (!groups_[t].defined) continue;
            groups += groups.empty() ? "" : ", ";
            groups += std::string(kinds_[t].name) + " (" + kinds_[t].title + ")";
        }
        if (withDives) groups += std::string(groups.empty() ? "" : ", ") + "dives (the dives found in the external pressure)";
        if (groups.empty()) return "The recording holds no complete record: the file has no group";
        return "The records are in groups, one per kind of record in the recording: " + groups +
               ". Each group has its own record dimension; those of records have a time coordinate and the byte "
               "offset of each record. Open one with xarray.open_dataset(path, group=\"inertial\"), say";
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
    Group groups_[kNumRecordTypes];  // the decoding thread's
    GroupIds ids_[kNumRecordTypes];   // the library thread's
    // The full chunks of the pressure and system groups kept until the
    // input's end, when their depths are known (the decoding thread's).
    struct HeldChunk {
        std::shared_ptr<ColumnSet> cols;
        size_t rows;
    };
    std::vector<HeldChunk> held_[2];
    std::atomic<bool> gaveUp_{false};  // the file has failed: its records are not worth buffering
    std::mutex spareLock_;
    std::vector<std::shared_ptr<ColumnSet>> spare_[kNumRecordTypes];  // written out, to be filled again
    ChunkPool chunkPool_;
    bool haveHeader_ = false;
    Record latestHeader_{};
    std::string exportTime_;
    // Which file the temporary one is, to find the library's descriptors of it.
    bool haveTempId_ = false;
#ifndef _WIN32
    dev_t tempDev_{};
    ino_t tempIno_{};
#endif
    Kind kinds_[kNumRecordTypes];  // the groups this output writes
    std::array<NcVar, kMaxVars> inertialEuler_{};  // the inertial variables with heading, pitch and roll
    bool fastDeflate_ = false;  // the library compresses with the filter that takes prepared chunks
    ChunkPress press_;
    LibraryThread library_;  // last: its thread ends before the state it uses goes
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
