// CSV export. Every record of a kind becomes one row of that kind's file,
// valid or not; numbers are written in the shortest form that reads back to
// the decoded value exactly (floats as floats), times as ISO 8601 UTC with
// microseconds and as seconds since 1970. A record with no time has both
// time columns empty. Unknown bytes and a cut-off record are damage, not
// data: they make no rows. With the dive analysis, the pressure and system
// rows end with the depth of their external pressure; when the surface
// pressure is estimated from the recording, their rows wait in memory (one
// or two a second) until the input's end, when it is known.
#include "outputs/csv/csvExport.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "analysis/dives.h"
#include "analysis/orientation.h"
#include "util/fileOut.h"
#include "util/numberFormat.h"

namespace zarn {

namespace {

// The header row of each kind's file, indexed by record type.
const char* const kColumns[kNumRecordTypes] = {
    "offset,utc,time_s,ver,id,rate,duration_s\n",
    "offset,utc,time_s\n",
    "offset,utc,time_s,sample,acc0,acc1,acc2,quat0,quat1,quat2,quat3,norm,valid\n",
    "offset,utc,time_s,counts,volts,bar\n",
    "offset,utc,time_s,duration_s,max_val,file\n",
    "offset,utc,time_s,batt_v,vmodem_v,ext_bar,int_psia,temp_degc,hum_pct\n",
};
// The pressure and system files' header rows with the depth of their
// external pressure.
constexpr const char* kPressureDepthColumns = "offset,utc,time_s,counts,volts,bar,depth_m\n";
constexpr const char* kSystemDepthColumns =
    "offset,utc,time_s,batt_v,vmodem_v,ext_bar,int_psia,temp_degc,hum_pct,ext_depth_m\n";

// The dives file: one row per dive that the dive analysis finds.
constexpr uint8_t kDivesFile = kNumRecordTypes;
constexpr const char* kDivesColumns =
    "number,start_utc,end_utc,duration_s,max_depth_m,max_depth_utc,bottom_time_s,descent_rate_m_s,"
    "ascent_rate_m_s,first_offset,last_offset\n";
// The inertial file's header row with heading, pitch and roll.
constexpr const char* kInertialEulerColumns =
    "offset,utc,time_s,sample,acc0,acc1,acc2,quat0,quat1,quat2,quat3,norm,valid,heading,pitch,roll\n";

constexpr size_t kMaxRow = 1024;

char* put(char* p, char c) {
    *p++ = c;
    return p;
}

// "offset,utc,time_s" of a record (or of a row kept back)
template <typename R>
char* putWhereAndWhen(char* p, const R& r, UtcRenderer& utc) {
    p = putUnsigned(p, r.offset);
    *p++ = ',';
    if (r.hasTime) {
        p += utc.render(p, r.time);
        *p++ = ',';
        p = putShortest(p, r.time);
    } else {
        *p++ = ',';
    }
    return p;
}

template <typename T>
char* putField(char* p, T v) {
    return putShortest(put(p, ','), v);
}

char* putCount(char* p, uint64_t v) {
    return putUnsigned(put(p, ','), v);
}

// A field quoted when it holds a comma or a quote; quotes doubled.
char* putText(char* p, const char* s) {
    *p++ = ',';
    if (std::strpbrk(s, ",\"\r\n") == nullptr) {
        const size_t n = std::strlen(s);
        std::memcpy(p, s, n);
        return p + n;
    }
    *p++ = '"';
    for (; *s; ++s) {
        if (*s == '"') *p++ = '"';
        *p++ = *s;
    }
    *p++ = '"';
    return p;
}

// ",value" of an angle in whole millionths of a degree, with six decimals:
// the quaternion's own resolution is some 0.004 degree, and a fixed number
// of decimals is quick to write.
char* putMillionthsOfDegree(char* p, double millionths) {
    *p++ = ',';
    const auto m = static_cast<int64_t>(millionths);
    if (m < 0) *p++ = '-';
    return putMillionths(p, m < 0 ? static_cast<uint64_t>(-m) : static_cast<uint64_t>(m));
}

// An inertial row, line end included; with `euler`, its heading, pitch and
// roll: `angles` in millionths of a degree for a valid quaternion, empty
// fields (null `angles`) for one that is not.
char* putInertialRow(char* line, const Record& r, UtcRenderer& utc, bool euler, const Euler* angles) {
    const Inertial& d = r.data;
    char* p = putCount(putWhereAndWhen(line, r, utc), d.sample);
    // acc and quat straight from their fixed-point raw values: the same
    // text as from the decoded doubles, faster.
    for (int32_t a : d.accRaw) p = putShortestBinaryFraction(put(p, ','), a, 16);
    for (int16_t q : d.quatRaw) p = putShortestBinaryFraction(put(p, ','), q, 14);
    p = putField(p, d.norm);
    p = putCount(p, d.valid ? 1 : 0);
    if (euler) {
        if (angles) {
            p = putMillionthsOfDegree(p, angles->heading);
            p = putMillionthsOfDegree(putMillionthsOfDegree(p, angles->pitch), angles->roll);
        } else {
            std::memcpy(p, ",,,", 3);
            p += 3;
        }
    }
    *p++ = '\n';
    return p;
}

// The values of a pressure row after its time.
char* putPressure(char* p, const Pressure& x) {
    return putField(putField(putCount(p, x.counts), x.volts), x.bar);
}

// The values of a system row after its time.
char* putSystem(char* p, const SysRcd& y) {
    p = putField(putField(p, y.batt), y.vmodem);
    p = putField(putField(p, y.extBar), y.intPsia);
    return putField(putField(p, y.tempC), y.humPct);
}

// ",depth" of an external pressure below the surface pressure; an empty
// field when the surface pressure is not known (a recording without
// pressure readings, and none given).
char* putDepth(char* p, float bar, const std::optional<double>& surfaceBar, double density) {
    if (!surfaceBar) return put(p, ',');
    return putField(p, depthOfBar(bar, *surfaceBar, density));
}

// A pressure or system record whose row waits for the surface pressure: as
// little as its row needs, since a long recording has hundreds of thousands.
struct HeldPressure {
    uint64_t offset;
    double time;
    double volts;
    float bar;
    uint16_t counts;
    bool hasTime;
};
struct HeldSystem {
    uint64_t offset;
    double time;
    bool hasTime;
    SysRcd values;
};

// A dive's row, line end included.
char* putDiveRow(char* p, const Dive& d) {
    p = putUnsigned(p, d.number);
    for (double t : {d.start, d.end}) {
        *p++ = ',';
        p += renderUtc(p, t);
    }
    p = putField(putField(p, d.duration), d.maxDepth);
    *p++ = ',';
    p += renderUtc(p, d.maxDepthTime);
    p = putField(putField(putField(p, d.bottomTime), d.descentRate), d.ascentRate);
    p = putCount(putCount(p, d.firstOffset), d.lastOffset);
    *p++ = '\n';
    return p;
}

// Inertial rows are most of an export and cost most of its time, so they
// are formatted and written in batches by two threads: a helper thread
// takes the batches this thread has filled, formats and writes them; when
// it falls behind, this thread formats and writes the oldest waiting batch
// itself instead of filling another. Batches are written in the order they
// were filled, each by the thread that formatted it, in turn.
constexpr size_t kBatchRecords = 8192;
constexpr size_t kMaxWaiting = 2;  // filled batches waiting to be formatted

struct Batch {
    uint64_t number = 0;  // in the order of filling
    std::vector<Record> records;
    std::unique_ptr<char[]> text;  // room for kBatchRecords rows, left uninitialised
    // With the angles: the valid quaternions' records of a few hundred rows
    // at a time, and their angles.
    std::vector<const Inertial*> valid;
    std::vector<Euler> angles;
};

// The rows of the records of a batch; with `euler`, the angles of the valid
// quaternions of each few hundred rows are worked out together first, while
// those records are still in the cache.
size_t formatBatch(Batch& b, bool euler) {
    if (!b.text) b.text = std::make_unique_for_overwrite<char[]>(kBatchRecords * kMaxRow);
    constexpr size_t kAngleRows = 256;
    char* p = b.text.get();
    UtcRenderer utc;
    for (size_t at = 0; at < b.records.size(); at += kAngleRows) {
        const std::span<const Record> rows(b.records.data() + at, std::min(kAngleRows, b.records.size() - at));
        if (euler) {
            b.valid.clear();
            for (const Record& r : rows)
                if (r.data.valid) b.valid.push_back(&r.data);
            b.angles.resize(b.valid.size());
            millionthsOfMany(b.valid.data(), b.valid.size(), b.angles.data());
        }
        const Euler* angles = b.angles.data();
        for (const Record& r : rows) p = putInertialRow(p, r, utc, euler, euler && r.data.valid ? angles++ : nullptr);
    }
    return static_cast<size_t>(p - b.text.get());
}

class InertialRows {
public:
    explicit InertialRows(bool euler) : euler_(euler) {}
    InertialRows(const InertialRows&) = delete;
    InertialRows& operator=(const InertialRows&) = delete;
    ~InertialRows() { stop(); }

    // Where the rows go, from the first batch of an input on.
    void setWriter(Writer* out) { out_ = out; }

    void add(const Record& r) {
        if (!filling_) filling_ = takeBatch();
        filling_->records.push_back(r);
        if (filling_->records.size() == kBatchRecords) submit();
    }

    // Writes out every row added, and waits until they are written.
    void finish() {
        if (filling_ && !filling_->records.empty()) submit();
        std::unique_lock<std::mutex> lock(mutex_);
        while (!waiting_.empty()) formatOldest(lock);
        turn_.wait(lock, [this] { return nextToWrite_ == nextNumber_; });
    }

private:
    std::unique_ptr<Batch> takeBatch() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) {
            auto b = std::make_unique<Batch>();
            b->records.reserve(kBatchRecords);
            return b;
        }
        std::unique_ptr<Batch> b = std::move(free_.back());
        free_.pop_back();
        return b;
    }

    // Hands the filled batch on; formats one itself while too many wait.
    void submit() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
        while (waiting_.size() >= kMaxWaiting) formatOldest(lock);
        filling_->number = nextNumber_++;
        waiting_.push_back(std::move(filling_));
        wake_.notify_one();
    }

    // Formats and writes the oldest waiting batch on this thread; the lock is
    // held on entry and on return.
    void formatOldest(std::unique_lock<std::mutex>& lock) {
        std::unique_ptr<Batch> b = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        const size_t len = formatBatch(*b, euler_);
        lock.lock();
        writeInTurn(lock, *b, len);
        b->records.clear();
        free_.push_back(std::move(b));
    }

    void writeInTurn(std::unique_lock<std::mutex>& lock, const Batch& b, size_t len) {
        turn_.wait(lock, [&] { return nextToWrite_ == b.number; });
        lock.unlock();
        if (out_ != nullptr) out_->write(b.text.get(), len);
        lock.lock();
        ++nextToWrite_;
        turn_.notify_all();
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || !waiting_.empty(); });
            if (quit_) return;
            formatOldest(lock);
        }
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!thread_.joinable()) return;
            quit_ = true;
            wake_.notify_one();
        }
        thread_.join();
        quit_ = false;
    }

    const bool euler_;  // rows with heading, pitch and roll
    Writer* out_ = nullptr;
    std::unique_ptr<Batch> filling_;  // this thread's
    std::mutex mutex_;
    std::condition_variable wake_, turn_;
    std::deque<std::unique_ptr<Batch>> waiting_;
    std::vector<std::unique_ptr<Batch>> free_;
    uint64_t nextNumber_ = 0;   // of the next batch filled
    uint64_t nextToWrite_ = 0;  // the batch whose turn it is
    bool quit_ = false;
    std::thread thread_;
};

class CsvOutput : public Sink {
public:
    CsvOutput(const std::string& folder, Messages& messages, TempFileWatch* watch, CsvExtras extras)
        : folder_(folder), messages_(messages), extras_(extras), inertial_(extras.euler) {
        for (OutFile& f : files_) f.setWatch(watch);
    }

    InertialNeed inertialNeed() const override { return InertialNeed::records; }

    void begin(const InputFile& in) override {
        baseName_ = in.name != nullptr ? in.name : "";
        anyFailed_ = false;
    }

    void record(const Record& r) override {
        switch (r.type) {
            case fileHdrRcd:
                writeRow(r.type, r, [&](char* p) {
                    const FileHdr& h = r.hdr;
                    p = putCount(putCount(putCount(p, h.ver), h.id), h.rate);
                    return putField(p, h.durS);
                });
                break;
            case secMarkerRcd: writeRow(r.type, r, [](char* p) { return p; }); break;
            case dataRcd:
                if (fileFor(dataRcd) == nullptr) break;
                inertial_.add(r);
                break;
            case pressureRcd:
                if (holdDepthRows()) hold(r);
                else writePressureRow(r, r.press, surfaceBar());
                break;
            case indexRcd:
                writeRow(r.type, r, [&](char* p) {
                    const IndexRcd& x = r.index;
                    return putText(putField(putField(p, x.durS), x.maxVal), x.file);
                });
                break;
            case sysRcd:
                if (holdDepthRows()) hold(r);
                else writeSystemRow(r, r.sys, surfaceBar());
                break;
        }
    }

    // The files of one input replace the whole set of an earlier export of
    // it, together or not at all: every kind's file is written, with its
    // header row only where the input had no such records, so that no file
    // of an older set survives beside the new ones; all are finished under
    // their temporary names before any gets its final name, and then they
    // are given their final names as one set.
    bool end(const InputFile&, const FileEnd& e) override {
        inertial_.finish();
        if (e.readError || anyFailed_) {
            releaseHeld();
            discardAll();
            return !anyFailed_;
        }
        if (extras_.dives != nullptr) {
            writeHeld(extras_.dives->results().surfaceBar);
            writeDives(extras_.dives->results());
        }
        std::vector<OutFile*> set;
        for (uint8_t t = 0; t < kNumFiles && !anyFailed_; ++t)
            if (t < kNumRecordTypes || extras_.dives != nullptr)
                if (OutFile* f = fileFor(t)) set.push_back(f);
        for (OutFile* f : set) {
            if (anyFailed_) break;
            if (!f->finish()) fail("cannot write ", *f);
        }
        OutFile* failed = nullptr;
        if (!anyFailed_ && !publishTogether(set, failed)) fail("cannot write ", *failed);
        discardAll();
        return !anyFailed_;
    }

private:
    // The file for records of `type` (or the dives file), created with its
    // header row when the first row comes; null when it could not be
    // created.
    OutFile* fileFor(uint8_t type) {
        OutFile& f = files_[type];
        if (f.isOpen()) return &f;
        if (anyFailed_) return nullptr;  // this input's export has failed already
        const char* kind = type == kDivesFile ? "dives" : kKindNames[type];
        if (!f.open(folder_, baseName_ + "." + kind + ".csv")) {
            fail("cannot create ", f);
            return nullptr;
        }
        const bool depth = extras_.dives != nullptr;
        const char* columns = type == kDivesFile                      ? kDivesColumns
                              : type == dataRcd && extras_.euler ? kInertialEulerColumns
                              : type == pressureRcd && depth     ? kPressureDepthColumns
                              : type == sysRcd && depth          ? kSystemDepthColumns
                                                                      : kColumns[type];
        f.out().write(columns, std::strlen(columns));
        if (type == dataRcd) inertial_.setWriter(&f.out());
        return &f;
    }

    void writeDives(const DiveResults& r) {
        OutFile* f = fileFor(kDivesFile);
        if (f == nullptr) return;
        for (const std::vector<Dive>* list : {&r.dives, &r.moreDives}) {
            for (const Dive& d : *list) {
                char* line = f->out().reserve(kMaxRow);
                f->out().commit(static_cast<size_t>(putDiveRow(line, d) - line));
            }
        }
    }

    // The surface pressure given for the depths, if any.
    std::optional<double> surfaceBar() const {
        return extras_.dives != nullptr ? extras_.dives->options().surfaceBar : std::nullopt;
    }

    // Whether the pressure and system rows wait for the input's end: with
    // depths from a surface pressure estimated from the whole recording.
    bool holdDepthRows() const { return extras_.dives != nullptr && !surfaceBar(); }

    void hold(const Record& r) {
        if (r.type == pressureRcd)
            heldPressure_.push_back({r.offset, r.time, r.press.volts, r.press.bar, r.press.counts, r.hasTime});
        else
            heldSystem_.push_back({r.offset, r.time, r.hasTime, r.sys});
    }

    void writeHeld(const std::optional<double>& surface) {
        for (const HeldPressure& h : heldPressure_) writePressureRow(h, Pressure{h.counts, h.volts, h.bar}, surface);
        for (const auto& h : heldSystem_) writeSystemRow(h, h.values, surface);
        releaseHeld();
    }

    void releaseHeld() {
        heldPressure_ = {};
        heldSystem_ = {};
    }

    template <typename R>
    void writePressureRow(const R& r, const Pressure& x, const std::optional<double>& surface) {
        writeRow(pressureRcd, r, [&](char* p) {
            p = putPressure(p, x);
            return extras_.dives != nullptr ? putDepth(p, x.bar, surface, extras_.dives->options().density) : p;
        });
    }

    template <typename R>
    void writeSystemRow(const R& r, const SysRcd& y, const std::optional<double>& surface) {
        writeRow(sysRcd, r, [&](char* p) {
            p = putSystem(p, y);
            return extras_.dives != nullptr ? putDepth(p, y.extBar, surface, extras_.dives->options().density) : p;
        });
    }

    // Writes one row of a record of `type` (or one kept back), built by
    // `fill` from the start of the row.
    template <typename R, typename Fill>
    void writeRow(uint8_t type, const R& r, Fill fill) {
        OutFile* f = fileFor(type);
        if (f == nullptr) return;
        char* line = f->out().reserve(kMaxRow);
        char* p = fill(putWhereAndWhen(line, r, utc_));
        *p++ = '\n';
        f->out().commit(static_cast<size_t>(p - line));
    }

    void discardAll() {
        for (OutFile& f : files_) f.discard();
    }

    // The first failure of this input's files, said once.
    void fail(const char* what, const OutFile& f) {
        if (!anyFailed_) messages_.error(what + f.path() + ": " + f.error());
        anyFailed_ = true;
    }

    std::string folder_;
    Messages& messages_;
    std::string baseName_;  // the input's export name
    static constexpr uint8_t kNumFiles = kNumRecordTypes + 1;  // and the dives file
    OutFile files_[kNumFiles];
    CsvExtras extras_;
    bool anyFailed_ = false;  // a file of this input could not be created or written
    // The pressure and system rows waiting for the surface pressure, in
    // blocks: growing copies none of them.
    std::deque<HeldPressure> heldPressure_;
    std::deque<HeldSystem> heldSystem_;
    UtcRenderer utc_;        // of the rows written on this thread
    InertialRows inertial_;  // last: its thread stops before the files go
};

}  // namespace

std::unique_ptr<Sink> makeCsvOutput(const std::string& folder, Messages& messages, TempFileWatch* watch,
                                    CsvExtras extras) {
    return std::make_unique<CsvOutput>(folder, messages, watch, extras);
}

}  // namespace zarn
