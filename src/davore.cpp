// The record decoder: run options and counters, the output buffer, the
// per-file decode loop with its dispatch table, and the six record printers.
#include "davore.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include <sys/stat.h>

#include "numberFormat.h"
#include "records.h"

uint16_t printDataRecs = 0;
uint16_t totalsOnly = 0;
uint16_t pressOnly = 0;
uint16_t sysRecOnly = 0;
double epsilon = 0.02;

uint64_t numDataRecs = 0;
uint64_t totDataRecs = 0;
uint64_t deletedDataRecs = 0;
uint64_t duration = 0;

void resetDavoreState() {
    printDataRecs = totalsOnly = pressOnly = sysRecOnly = 0;
    epsilon = 0.02;
    numDataRecs = totDataRecs = deletedDataRecs = duration = 0;
}

// ---------------------------------------------------------------------------
// Output buffer

namespace {

constexpr size_t kOutBufSize = size_t{1} << 20;
char outBuf[kOutBufSize];
size_t outLen = 0;
FILE* outFile = nullptr;  // standard output unless set
bool outBroken = false;
int outErr = 0;

FILE* outTarget() {
    return outFile ? outFile : stdout;
}

void noteWriteError() {
    if (!outBroken) {
        outBroken = true;
        outErr = errno != 0 ? errno : EIO;
    }
}

}  // namespace

void outSetFile(FILE* f) {
    outFile = f;
    outLen = 0;
    outBroken = false;
    outErr = 0;
}

bool outFlush() {
    FILE* f = outTarget();
    if (outLen != 0 && !outBroken) {
        errno = 0;
        if (std::fwrite(outBuf, 1, outLen, f) != outLen) noteWriteError();
    }
    outLen = 0;
    if (!outBroken) {
        errno = 0;
        if (std::fflush(f) != 0 || std::ferror(f)) noteWriteError();
    }
    return !outBroken;
}

bool outFailed() {
    return outBroken;
}

int outErrno() {
    return outErr;
}

char* outReserve(size_t n) {
    if (kOutBufSize - outLen < n) outFlush();
    return outBuf + outLen;
}

void outCommit(size_t n) {
    outLen += n;
}

void outPrintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(outBuf + outLen, kOutBufSize - outLen, fmt, ap);
    if (n >= 0 && static_cast<size_t>(n) >= kOutBufSize - outLen) {
        // Did not fit: write out what is buffered and format again, into
        // the empty buffer or, for a line longer than it, straight out.
        outFlush();
        if (static_cast<size_t>(n) < kOutBufSize) {
            std::vsnprintf(outBuf, kOutBufSize, fmt, again);
            outLen = static_cast<size_t>(n);
        } else if (!outBroken) {
            errno = 0;
            if (std::vfprintf(outTarget(), fmt, again) < 0) noteWriteError();
        }
    } else if (n > 0) {
        outLen += static_cast<size_t>(n);
    }
    va_end(again);
    va_end(ap);
}

// ---------------------------------------------------------------------------
// Dates

CivilDate civilFromDays(uint64_t days) {
    // Counting in 400-year eras that start on 1 March 0000.
    const uint64_t z = days + 719468;
    const uint64_t era = z / 146097;
    const uint64_t doe = z - era * 146097;                                       // day of era
    const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // year of era
    const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // day of year, from March
    const uint64_t mp = (5 * doy + 2) / 153;                                     // month, from March
    CivilDate d;
    d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    d.year = static_cast<int64_t>(yoe + era * 400) + (d.month <= 2 ? 1 : 0);
    return d;
}

CivilTime breakDownUtc(uint32_t secs) {
    // Records come in time order, so the day asked for is nearly always the
    // day of the previous call: remember its date.
    static uint32_t lastDays = UINT32_MAX;  // no 32-bit time is that many days
    static int lastYear, lastMonth, lastDay;
    const uint32_t days = secs / 86400;
    const uint32_t rest = secs % 86400;
    if (days != lastDays) {
        const CivilDate d = civilFromDays(days);
        lastDay = d.day;
        lastMonth = d.month;
        lastYear = static_cast<int>(d.year);
        lastDays = days;
    }
    CivilTime t;
    t.year = lastYear;
    t.month = lastMonth;
    t.day = lastDay;
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

// "%02d/%02d/%04d %02d:%02d:%02d" of a time from breakDownUtc, whose fields
// always fit their widths (years 1970 to 2106).
void renderDateTime(char* out, const CivilTime& t) {
    auto two = [](char* p, int v) { return putTwoDigits(p, static_cast<unsigned>(v)); };
    char* p = two(out, t.month);
    *p++ = '/';
    p = two(p, t.day);
    *p++ = '/';
    p = two(two(p, t.year / 100), t.year % 100);
    *p++ = ' ';
    p = two(p, t.hour);
    *p++ = ':';
    p = two(p, t.minute);
    *p++ = ':';
    p = two(p, t.second);
    *p = '\0';
}

// ---------------------------------------------------------------------------
// Record printers
//
// The lines that come every second or more often are built in place in the
// output buffer with the exact number writers; each shows the printf format
// it equals. The rare ones go through outPrintf.

namespace {

// Appends a string literal.
template <size_t N>
char* putText(char* out, const char (&text)[N]) {
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

// Appends "MM/DD/YYYY hh:mm:ss" of a 32-bit time.
char* putDateTime(char* out, uint32_t secs) {
    renderDateTime(out, breakDownUtc(secs));
    return out + 19;
}

// Room for the longest line built in place: the system line.
constexpr size_t kMaxLine = 200;

void endLine(char* line, char* end) {
    outCommit(static_cast<size_t>(end - line));
}

}  // namespace

void checkDataRecs() {
    if (!printDataRecs && !totalsOnly && !pressOnly && !sysRecOnly && numDataRecs != 0) {
        // "%lu Data Records\n"
        char* line = outReserve(kMaxLine);
        endLine(line, putText(putUnsigned(line, numDataRecs), " Data Records\n"));
        numDataRecs = 0;
    }
}

namespace {

// Inertial records are decoded only with -d alone; otherwise only counted.
bool decodesDataRecs() {
    return printDataRecs && !totalsOnly && !pressOnly && !sysRecOnly;
}

// The printed line is made from the raw values and the norm.
InertialNeed textInertialNeed() {
    return decodesDataRecs() ? InertialNeed::validity : InertialNeed::count;
}

void printFileHdr(const Record& r) {
    const FileHdr& h = r.hdr;
    duration = h.dur;
    char when[20];
    renderDateTime(when, breakDownUtc(h.start));
    outPrintf("FileHdr ver=%u ID=%u rate=%u %s.%03u dur=%" PRIu64 ".%03" PRIu64 "\n", unsigned{h.ver},
              unsigned{h.id}, unsigned{h.rate}, when, unsigned{h.ms}, duration / 1000, duration % 1000);
}

void printSecMarker(const Record& r) {
    checkDataRecs();
    if (totalsOnly || pressOnly || sysRecOnly) return;
    // "Second Marker %02d/%02d/%04d %02d:%02d:%02d\n"
    char* line = outReserve(kMaxLine);
    char* p = putText(line, "Second Marker ");
    p = putDateTime(p, r.mark.time);
    endLine(line, putText(p, "\n"));
}

void printData(const Record& r) {
    ++totDataRecs;
    if (!decodesDataRecs()) {
        ++numDataRecs;
        return;
    }
    const Inertial& d = r.data;
    if (!d.valid) {
        ++deletedDataRecs;
        return;
    }
#ifdef DAVORE_PRINTF_INERTIAL
    // The plain printf rendering, kept to measure the fast formatter against.
    outPrintf("Inertial Data  acc: %8.5f %8.5f %8.5f  quat: %8.5f %8.5f %8.5f %8.5f norm: %9.6f\n", d.acc[0],
              d.acc[1], d.acc[2], d.quat[0], d.quat[1], d.quat[2], d.quat[3], d.norm);
#else
    outCommit(formatInertialLine(outReserve(kMaxInertialLine), d.accRaw, d.quatRaw, d.norm));
#endif
}

void printPressure(const Record& r) {
    checkDataRecs();
    if (totalsOnly || sysRecOnly) return;
    const Pressure& x = r.press;
    // "Ext Pressure %hu counts %5.3f volts %6.3f bar\n"
    char* line = outReserve(kMaxLine);
    char* p = putText(line, "Ext Pressure ");
    p = putText(putUnsigned(p, x.counts), " counts ");
    p = putText(putFixed(p, x.volts, 3, 5), " volts ");
    endLine(line, putText(putFixed(p, x.bar, 3, 6), " bar\n"));
}

void printIndexRcd(const Record& r) {
    checkDataRecs();
    if (totalsOnly) return;
    const IndexRcd& x = r.index;
    const uint64_t dur = x.dur;
    char when[20];
    renderDateTime(when, breakDownUtc(x.time));
    outPrintf("Index %s.%03u dur= %3" PRIu64 ".%03" PRIu64 " maxVal= %.4f file=%s\n", when, unsigned{x.ms},
              dur / 1000, dur % 1000, x.maxVal, x.file);
}

void printSysRcd(const Record& r) {
    checkDataRecs();
    if (totalsOnly || pressOnly) return;
    const SysRcd& y = r.sys;
    // "Sys Rcd %02d/%02d/%04d %02d:%02d:%02d Batt %5.2fV Vmodem %5.2fV ExtPress %6.3f bar
    //  IntPress %5.2f psia Temp %4.1f degC Hum %4.1f%%\n" (one line)
    char* line = outReserve(kMaxLine);
    char* p = putText(line, "Sys Rcd ");
    p = putText(putDateTime(p, y.time), " Batt ");
    p = putText(putFixed(p, y.batt, 2, 5), "V Vmodem ");
    p = putText(putFixed(p, y.vmodem, 2, 5), "V ExtPress ");
    p = putText(putFixed(p, y.extBar, 3, 6), " bar IntPress ");
    p = putText(putFixed(p, y.intPsia, 2, 5), " psia Temp ");
    p = putText(putFixed(p, y.tempC, 1, 4), " degC Hum ");
    endLine(line, putText(putFixed(p, y.humPct, 1, 4), "%\n"));
}

}  // namespace

const RecordHandler rcdFunc[kNumRecordTypes] = {
    printFileHdr, printSecMarker, printData, printPressure, printIndexRcd, printSysRcd,
};

const uint8_t rcdLen[kNumRecordTypes] = {18, 6, 18, 4, 32, 18};
constexpr size_t kDataRcdLen = 18;

// ---------------------------------------------------------------------------
// The text output's file events

namespace {

void textBeginFile(const InputFile& in) {
    outPrintf("\nDecoding file %s:\n", in.path);
    deletedDataRecs = 0;
    totDataRecs = 0;
    duration = 0;  // a file without a header has no recorded duration
}

void textInertialRun(uint64_t n) {
    totDataRecs += n;
    numDataRecs += n;
}

void textUnknown(const UnknownByte& u) {
    outPrintf("Unknown Record type: %d\n", u.type);
}

// Reports a record cut off by the end of the file instead of decoding bytes
// that are not there. Records that flush the pending count before they print
// still do so.
void textCutOff(const CutOff& c) {
    if (c.type != fileHdrRcd && c.type != dataRcd) checkDataRecs();
    outPrintf("Incomplete record type %d at end of file: %d of %d bytes\n", c.type, static_cast<int>(c.have),
              static_cast<int>(c.need));
}

bool textEndFile(const InputFile& in, const FileEnd& end) {
    if (end.readError) outPrintf("Read error in file %s\n", in.path);
    checkDataRecs();
    if (totDataRecs != 0)
        outPrintf("File %s: %" PRIu64 " data records in %" PRIu64 ".%03" PRIu64 " seconds\n", in.path, totDataRecs,
                  duration / 1000, duration % 1000);
    if (deletedDataRecs != 0) outPrintf("\nDeleted %" PRIu64 " invalid data records\n\n", deletedDataRecs);
    return true;
}

void textOpenError(const InputFile& in, int) {
    outPrintf("Could not open file %s\n", in.path);
}

}  // namespace

const Output textOutput = {
    textInertialNeed, textBeginFile, rcdFunc, textInertialRun, textUnknown, textCutOff, textEndFile, textOpenError,
};

// ---------------------------------------------------------------------------
// The decode loop

namespace {

constexpr size_t kMaxOutputs = 8;
const Output* outputs[kMaxOutputs];
size_t numOutputs = 0;

}  // namespace

void ignoreRecord(const Record&) {}
void ignoreInertialRun(uint64_t) {}
void ignoreUnknown(const UnknownByte&) {}
void ignoreCutOff(const CutOff&) {}
void ignoreOpenError(const InputFile&, int) {}

void clearOutputs() {
    numOutputs = 0;
}

void addOutput(const Output* out) {
    if (numOutputs < kMaxOutputs) outputs[numOutputs++] = out;
}

void (*progressHook)(uint64_t bytesRead) = nullptr;

namespace {

// The file is read in large blocks; records are decoded from memory.
constexpr size_t kInBufSize = size_t{1} << 20;
uint8_t inBuf[kInBufSize];

struct Reader {
    FILE* fp;
    size_t pos;       // next unread byte in inBuf
    size_t len;       // bytes held in inBuf
    uint64_t origin;  // file offset of inBuf[0]
    bool atEnd;       // the file has no more bytes
    bool failed;      // a read failed for another reason than the end of the file
    int err;          // errno of the failed read
};

// Makes at least `need` bytes available at r.pos, unless the file ends or a
// read fails first; returns how many are available.
size_t fill(Reader& r, size_t need) {
    std::memmove(inBuf, inBuf + r.pos, r.len - r.pos);
    r.origin += r.pos;
    r.len -= r.pos;
    r.pos = 0;
    while (r.len < need && !r.atEnd && !r.failed) {
        const size_t want = kInBufSize - r.len;
        errno = 0;
        const size_t got = std::fread(inBuf + r.len, 1, want, r.fp);
        r.len += got;
        if (got < want) {
            if (std::ferror(r.fp)) {
                r.failed = true;
                r.err = errno != 0 ? errno : EIO;
            } else {
                r.atEnd = true;
            }
        }
        if (progressHook != nullptr) progressHook(r.origin + r.len);
    }
    return r.len;
}

}  // namespace

int davoreOpenStream(const InputFile& in, FILE* fp) {
    InertialNeed wanted = InertialNeed::count;
    for (size_t i = 0; i < numOutputs; ++i) {
        outputs[i]->beginFile(in);
        wanted = std::max(wanted, outputs[i]->inertialNeed());
    }
    const bool decodeInertial = wanted != InertialNeed::count;
    const bool allValues = wanted == InertialNeed::everything;

    TimeBase tb;
    resetTimeBase(tb);
    Record rec;
    Reader r{fp, 0, 0, 0, false, false, 0};
    for (;;) {
        if (r.pos == r.len && fill(r, 1) == 0) break;
        const uint8_t type = inBuf[r.pos];
        if (type >= kNumRecordTypes) {
            const UnknownByte u{type, r.origin + r.pos, tb.hasBase, tb.base};
            for (size_t i = 0; i < numOutputs; ++i) outputs[i]->onUnknown(u);
            ++r.pos;
            continue;
        }
        if (type == dataRcd && !decodeInertial) {
            // No output wants inertial records decoded: count the whole run
            // held in the buffer at once, without a call per record. A record
            // that is not all there yet goes the usual way.
            size_t pos = r.pos;
            while (pos + 4 * kDataRcdLen <= r.len && inBuf[pos] == dataRcd && inBuf[pos + kDataRcdLen] == dataRcd &&
                   inBuf[pos + 2 * kDataRcdLen] == dataRcd && inBuf[pos + 3 * kDataRcdLen] == dataRcd)
                pos += 4 * kDataRcdLen;
            while (pos + kDataRcdLen <= r.len && inBuf[pos] == dataRcd) pos += kDataRcdLen;
            if (pos != r.pos) {
                const uint64_t run = (pos - r.pos) / kDataRcdLen;
                skipSamples(tb, run);
                for (size_t i = 0; i < numOutputs; ++i) outputs[i]->onInertialRun(run);
                r.pos = pos;
                continue;
            }
        }
        const size_t need = rcdLen[type];
        if (r.len - r.pos < need && fill(r, need) < need) {
            if (!r.failed) {
                const CutOff cut{type, r.origin + r.pos, r.len - r.pos, need, tb.hasBase, tb.base};
                for (size_t i = 0; i < numOutputs; ++i) outputs[i]->onCutOff(cut);
            }
            break;
        }
        decodeRecord(inBuf + r.pos, r.origin + r.pos, tb, rec, allValues);
        for (size_t i = 0; i < numOutputs; ++i) outputs[i]->onRecord[type](rec);
        r.pos += need;
    }
    std::fclose(fp);

    const FileEnd end{r.origin + r.len, r.failed, r.err};
    bool ok = !r.failed;
    for (size_t i = 0; i < numOutputs; ++i) ok = outputs[i]->endFile(in, end) && ok;
    return ok ? 0 : -1;
}

int davoreFile(const char* path, const char* name) {
    InputFile in{path, name, false, 0};
    errno = 0;
    FILE* fp = std::fopen(path, "rb");
    if (fp == nullptr) {
        const int err = errno != 0 ? errno : ENOENT;
        for (size_t i = 0; i < numOutputs; ++i) outputs[i]->onOpenError(in, err);
        return -1;
    }
    struct stat st {};
    if (fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode)) {
        in.sizeKnown = true;
        in.size = static_cast<uint64_t>(st.st_size);
    }
    return davoreOpenStream(in, fp);
}
