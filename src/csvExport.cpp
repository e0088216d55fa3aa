// CSV export. Every record of a kind becomes one row of that kind's file,
// valid or not; numbers are written in the shortest form that reads back to
// the decoded value exactly (floats as floats), times as ISO 8601 UTC with
// microseconds and as seconds since 1970. A record with no time has both
// time columns empty. Unknown bytes and a cut-off record are damage, not
// data: they make no rows.
#include "csvExport.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fileOut.h"
#include "numberFormat.h"
#include "records.h"

namespace {

struct Kind {
    const char* suffix;
    const char* columns;
};

// Indexed by record type.
const Kind kinds[kNumRecordTypes] = {
    {".header.csv", "offset,utc,time_s,ver,id,rate,duration_s\n"},
    {".marker.csv", "offset,utc,time_s\n"},
    {".inertial.csv", "offset,utc,time_s,sample,acc0,acc1,acc2,quat0,quat1,quat2,quat3,norm,valid\n"},
    {".pressure.csv", "offset,utc,time_s,counts,volts,bar\n"},
    {".index.csv", "offset,utc,time_s,duration_s,max_val,file\n"},
    {".system.csv", "offset,utc,time_s,batt_v,vmodem_v,ext_bar,int_psia,temp_degc,hum_pct\n"},
};

std::string folder;
std::string baseName;  // folder and the input's export name
OutFile files[kNumRecordTypes];
bool anyFailed = false;  // a file of this input could not be created or written

constexpr size_t kMaxRow = 1024;

// The file for records of `type`, created with its header row when the
// first such record comes; null when it could not be created.
OutFile* fileFor(uint8_t type) {
    OutFile& f = files[type];
    if (outFileIsOpen(f)) return &f;
    if (anyFailed) return nullptr;  // this input's export has failed already
    if (!outFileOpen(f, baseName + kinds[type].suffix)) {
        std::fprintf(stderr, "davore: cannot create %s: %s\n", f.path.c_str(), f.error.c_str());
        anyFailed = true;
        return nullptr;
    }
    outFileWrite(f, kinds[type].columns, std::strlen(kinds[type].columns));
    return &f;
}

char* put(char* p, char c) {
    *p++ = c;
    return p;
}

// "offset,utc,time_s"
char* putWhereAndWhen(char* p, const Record& r) {
    p = putUnsigned(p, r.offset);
    *p++ = ',';
    if (r.hasTime) {
        p += renderUtc(p, r.time);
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

// Writes one row, built by `fill` from the start of the row.
template <typename Fill>
void writeRow(const Record& r, Fill fill) {
    OutFile* f = fileFor(r.type);
    if (f == nullptr) return;
    char* line = outFileReserve(*f, kMaxRow);
    char* p = fill(putWhereAndWhen(line, r));
    *p++ = '\n';
    outFileCommit(*f, static_cast<size_t>(p - line));
}

void csvFileHdr(const Record& r) {
    writeRow(r, [&](char* p) {
        const FileHdr& h = r.hdr;
        p = putCount(putCount(putCount(p, h.ver), h.id), h.rate);
        return putField(p, h.durS);
    });
}

void csvSecMarker(const Record& r) {
    writeRow(r, [](char* p) { return p; });
}

// An inertial row, line end included.
char* putInertialRow(char* line, const Record& r) {
    const Inertial& d = r.data;
    char* p = putCount(putWhereAndWhen(line, r), d.sample);
    // acc and quat straight from their fixed-point raw values: the same
    // text as from the decoded doubles, faster.
    for (int32_t a : d.accRaw) p = putShortestBinaryFraction(put(p, ','), a, 16);
    for (int16_t q : d.quatRaw) p = putShortestBinaryFraction(put(p, ','), q, 14);
    p = putField(p, d.norm);
    p = putCount(p, d.valid ? 1 : 0);
    *p++ = '\n';
    return p;
}

// Inertial rows are most of an export and cost most of its time, so they
// are formatted in batches on two threads: while a helper thread formats one
// batch, this thread decodes and formats the next; the batches are written
// in order, by this thread only.
constexpr size_t kBatchRecords = 8192;

struct Batch {
    std::vector<Record> records;
    std::unique_ptr<char[]> text;  // room for kBatchRecords rows, left uninitialised
    size_t textLen = 0;
};

void formatBatch(Batch& b) {
    if (!b.text) b.text = std::make_unique_for_overwrite<char[]>(kBatchRecords * kMaxRow);
    char* p = b.text.get();
    for (const Record& r : b.records) p = putInertialRow(p, r);
    b.textLen = static_cast<size_t>(p - b.text.get());
}

class Formatter {
public:
    ~Formatter() { stop(); }
    // Starts formatting `b` on the helper thread.
    void submit(Batch* b) {
        if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = b;
        done_ = false;
        wake_.notify_one();
    }
    // Waits until the submitted batch is formatted.
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return done_; });
    }
    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
            wake_.notify_one();
        }
        thread_.join();
        quit_ = false;
    }

private:
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || job_ != nullptr; });
            if (job_ == nullptr) return;
            Batch* b = job_;
            job_ = nullptr;
            lock.unlock();
            formatBatch(*b);
            lock.lock();
            done_ = true;
            finished_.notify_one();
        }
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    Batch* job_ = nullptr;
    bool done_ = true;
    bool quit_ = false;
};

Formatter helper;
Batch batches[2];
int filling = 0;          // the batch records are added to
bool helperBusy = false;  // the other batch is with the helper

void writeBatchText(Batch& b) {
    OutFile* f = fileFor(dataRcd);
    if (f != nullptr) outFileWrite(*f, b.text.get(), b.textLen);
    b.records.clear();
    b.textLen = 0;
}

// Writes out what the helper formatted, then the batch being filled.
void drainInertial() {
    Batch& mine = batches[filling];
    if (!mine.records.empty()) formatBatch(mine);
    if (helperBusy) {
        helper.wait();
        helperBusy = false;
        writeBatchText(batches[1 - filling]);
    }
    if (!mine.records.empty()) writeBatchText(mine);
}

void csvData(const Record& r) {
    Batch& b = batches[filling];
    b.records.push_back(r);
    if (b.records.size() < kBatchRecords) return;
    if (!helperBusy) {
        // Hand this batch over and fill the other one meanwhile.
        helper.submit(&b);
        helperBusy = true;
        filling = 1 - filling;
        batches[filling].records.reserve(kBatchRecords);
    } else {
        drainInertial();
    }
}

void csvPressure(const Record& r) {
    writeRow(r, [&](char* p) {
        const Pressure& x = r.press;
        return putField(putField(putCount(p, x.counts), x.volts), x.bar);
    });
}

void csvIndexRcd(const Record& r) {
    writeRow(r, [&](char* p) {
        const IndexRcd& x = r.index;
        return putText(putField(putField(p, x.durS), x.maxVal), x.file);
    });
}

void csvSysRcd(const Record& r) {
    writeRow(r, [&](char* p) {
        const SysRcd& y = r.sys;
        p = putField(putField(p, y.batt), y.vmodem);
        p = putField(putField(p, y.extBar), y.intPsia);
        return putField(putField(p, y.tempC), y.humPct);
    });
}

const RecordSink csvRecords[kNumRecordTypes] = {
    csvFileHdr, csvSecMarker, csvData, csvPressure, csvIndexRcd, csvSysRcd,
};

InertialNeed wantsInertial() {
    return InertialNeed::everything;
}

void csvBeginFile(const InputFile& in) {
    baseName = joinPath(folder, in.name != nullptr ? in.name : "");
    anyFailed = false;
}


void discardAll() {
    for (OutFile& f : files) outFileDiscard(f);
}

// The files of one input appear together or not at all: all are finished
// under their temporary names before any gets its final name.
bool csvEndFile(const InputFile&, const FileEnd& end) {
    drainInertial();
    if (end.readError || anyFailed) {
        discardAll();
        return !anyFailed;
    }
    for (OutFile& f : files) {
        if (outFileIsOpen(f) && !outFileFinish(f)) {
            std::fprintf(stderr, "davore: cannot write %s: %s\n", f.path.c_str(), f.error.c_str());
            anyFailed = true;
        }
    }
    for (OutFile& f : files) {
        if (!f.tempPath.empty() && !anyFailed && !outFilePublish(f)) {
            std::fprintf(stderr, "davore: cannot write %s: %s\n", f.path.c_str(), f.error.c_str());
            anyFailed = true;
        }
    }
    discardAll();
    for (OutFile& f : files) f = OutFile();
    return !anyFailed;
}

}  // namespace

void csvSetFolder(const char* dir) {
    folder = dir;
}

const Output csvOutput = {
    wantsInertial, csvBeginFile, csvRecords, ignoreInertialRun, ignoreUnknown, ignoreCutOff, csvEndFile, ignoreOpenError,
};
