// The record decoder: run options and counters, the output buffer, the
// per-file decode loop with its dispatch table, and the six record printers.
#include "davore.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "numberFormat.h"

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

CivilTime breakDownUtc(uint32_t secs) {
    // Records come in time order, so the day asked for is nearly always the
    // day of the previous call: remember its date.
    static uint32_t lastDays = UINT32_MAX;  // no 32-bit time is that many days
    static int lastYear, lastMonth, lastDay;
    const uint32_t days = secs / 86400;
    const uint32_t rest = secs % 86400;
    if (days != lastDays) {
        // Days since 1970-01-01 to a proleptic Gregorian date, counting in
        // 400-year eras that start on 1 March 0000.
        const uint32_t z = days + 719468;
        const uint32_t era = z / 146097;
        const uint32_t doe = z - era * 146097;                                       // day of era
        const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // year of era
        const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // day of year, from March
        const uint32_t mp = (5 * doy + 2) / 153;                                     // month, from March
        lastDay = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
        lastMonth = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
        lastYear = static_cast<int>(yoe + era * 400) + (lastMonth <= 2 ? 1 : 0);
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

void printFileHdr(DavoreStream& s) {
    readByte(s);  // pad
    const unsigned ver = readWord(s);
    const unsigned id = readWord(s);
    const unsigned rate = readWord(s);
    const uint32_t start = readLong(s);
    const unsigned ms = readWord(s);
    duration = readLong(s);
    char when[20];
    renderDateTime(when, breakDownUtc(start));
    outPrintf("FileHdr ver=%u ID=%u rate=%u %s.%03u dur=%" PRIu64 ".%03" PRIu64 "\n", ver, id, rate, when, ms,
              duration / 1000, duration % 1000);
}

void printSecMarker(DavoreStream& s) {
    checkDataRecs();
    readByte(s);  // pad
    const uint32_t time = readLong(s);
    if (totalsOnly || pressOnly || sysRecOnly) return;
    // "Second Marker %02d/%02d/%04d %02d:%02d:%02d\n"
    char* line = outReserve(kMaxLine);
    char* p = putText(line, "Second Marker ");
    p = putDateTime(p, time);
    endLine(line, putText(p, "\n"));
}

// Inertial records are decoded only with -d alone; otherwise only counted.
bool decodesDataRecs() {
    return printDataRecs && !totalsOnly && !pressOnly && !sysRecOnly;
}

}  // namespace

double decodeInertial(const uint8_t* payload, int32_t acc[3], int16_t quat[4]) {
    for (int i = 0; i < 3; ++i) {
        const uint8_t* b = payload + 3 * i;
        int32_t v = (b[0] << 16) | (b[1] << 8) | b[2];
        if (v & 0x800000) v -= 0x1000000;  // bit 23 is the sign
        acc[i] = v;
    }
    double q[4];
    for (int j = 0; j < 4; ++j) {
        quat[j] = static_cast<int16_t>(getMotWord(payload + 9 + 2 * j));
        q[j] = quat[j] / 16384.0;
    }
    return std::sqrt(((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3]);
}

namespace {

void printData(DavoreStream& s) {
    const uint8_t* p = readBlock(s, 17);
    ++totDataRecs;
    if (!decodesDataRecs()) {
        ++numDataRecs;
        return;
    }
    int32_t acc[3];
    int16_t quat[4];
    const double norm = decodeInertial(p, acc, quat);
    if (!(norm >= 1.0 - epsilon && norm <= 1.0 + epsilon)) {
        ++deletedDataRecs;
        return;
    }
#ifdef DAVORE_PRINTF_INERTIAL
    // The plain printf rendering, kept to measure the fast formatter against.
    outPrintf("Inertial Data  acc: %8.5f %8.5f %8.5f  quat: %8.5f %8.5f %8.5f %8.5f norm: %9.6f\n",
              acc[0] / 65536.0, acc[1] / 65536.0, acc[2] / 65536.0, quat[0] / 16384.0, quat[1] / 16384.0,
              quat[2] / 16384.0, quat[3] / 16384.0, norm);
#else
    outCommit(formatInertialLine(outReserve(kMaxInertialLine), acc, quat, norm));
#endif
}

void printPressure(DavoreStream& s) {
    checkDataRecs();
    readByte(s);  // pad
    const uint16_t counts = readWord(s);
    if (totalsOnly || sysRecOnly) return;
    const double volts = countsToVolts(counts);
    const double bar = adcEngValue(2, counts);
    // "Ext Pressure %hu counts %5.3f volts %6.3f bar\n"
    char* line = outReserve(kMaxLine);
    char* p = putText(line, "Ext Pressure ");
    p = putText(putUnsigned(p, counts), " counts ");
    p = putText(putFixed(p, volts, 3, 5), " volts ");
    endLine(line, putText(putFixed(p, bar, 3, 6), " bar\n"));
}

void printIndexRcd(DavoreStream& s) {
    checkDataRecs();
    readByte(s);  // pad
    const uint32_t time = readLong(s);
    const unsigned ms = readWord(s);
    const uint64_t dur = readLong(s);
    const double maxVal = readLong(s) / 65536.0;
    // The name ends at its first zero byte or with the field.
    const char* file = reinterpret_cast<const char*>(readBlock(s, 16));
    if (totalsOnly) return;
    char when[20];
    renderDateTime(when, breakDownUtc(time));
    outPrintf("Index %s.%03u dur= %3" PRIu64 ".%03" PRIu64 " maxVal= %.4f file=%.*s\n", when, ms, dur / 1000,
              dur % 1000, maxVal, 16, file);
}

constexpr double kBattDivider = 12.11;

double supplyVolts(uint16_t counts) {
    return counts * kBattDivider * kAdcFullScaleVolts / 65536;
}

void printSysRcd(DavoreStream& s) {
    checkDataRecs();
    readByte(s);  // pad
    const uint32_t time = readLong(s);
    uint16_t word[6];
    for (uint16_t& w : word) w = readWord(s);
    if (totalsOnly || pressOnly) return;
    // "Sys Rcd %02d/%02d/%04d %02d:%02d:%02d Batt %5.2fV Vmodem %5.2fV ExtPress %6.3f bar
    //  IntPress %5.2f psia Temp %4.1f degC Hum %4.1f%%\n" (one line)
    char* line = outReserve(kMaxLine);
    char* p = putText(line, "Sys Rcd ");
    p = putText(putDateTime(p, time), " Batt ");
    p = putText(putFixed(p, supplyVolts(word[0]), 2, 5), "V Vmodem ");
    p = putText(putFixed(p, supplyVolts(word[1]), 2, 5), "V ExtPress ");
    p = putText(putFixed(p, adcEngValue(2, word[2]), 3, 6), " bar IntPress ");
    p = putText(putFixed(p, adcEngValue(3, word[3]), 2, 5), " psia Temp ");
    p = putText(putFixed(p, adcEngValue(4, word[4]), 1, 4), " degC Hum ");
    endLine(line, putText(putFixed(p, adcEngValue(5, word[5]), 1, 4), "%\n"));
}

}  // namespace

const RecordHandler rcdFunc[kNumRecordTypes] = {
    printFileHdr, printSecMarker, printData, printPressure, printIndexRcd, printSysRcd,
};

const uint8_t rcdLen[kNumRecordTypes] = {18, 6, 18, 4, 32, 18};
constexpr size_t kDataRcdLen = 18;

// ---------------------------------------------------------------------------
// The decode loop

namespace {

// The file is read in large blocks; records are decoded from memory.
constexpr size_t kInBufSize = size_t{1} << 20;
uint8_t inBuf[kInBufSize];

struct Reader {
    FILE* fp;
    size_t pos;   // next unread byte in inBuf
    size_t len;   // bytes held in inBuf
    bool atEnd;   // the file has no more bytes
    bool failed;  // a read failed for another reason than the end of the file
};

// Makes at least `need` bytes available at r.pos, unless the file ends or a
// read fails first; returns how many are available.
size_t fill(Reader& r, size_t need) {
    std::memmove(inBuf, inBuf + r.pos, r.len - r.pos);
    r.len -= r.pos;
    r.pos = 0;
    while (r.len < need && !r.atEnd && !r.failed) {
        const size_t want = kInBufSize - r.len;
        const size_t got = std::fread(inBuf + r.len, 1, want, r.fp);
        r.len += got;
        if (got < want) {
            if (std::ferror(r.fp))
                r.failed = true;
            else
                r.atEnd = true;
        }
    }
    return r.len;
}

}  // namespace

int davoreOpenStream(const char* path, FILE* fp) {
    outPrintf("\nDecoding file %s:\n", path);
    deletedDataRecs = 0;
    totDataRecs = 0;
    duration = 0;  // a file without a header has no recorded duration

    Reader r{fp, 0, 0, false, false};
    for (;;) {
        if (r.pos == r.len && fill(r, 1) == 0) break;
        const uint8_t type = inBuf[r.pos];
        if (type >= kNumRecordTypes) {
            outPrintf("Unknown Record type: %d\n", type);
            ++r.pos;
            continue;
        }
        if (type == dataRcd && !decodesDataRecs()) {
            // Here printData would only count: count the whole run of
            // inertial records held in the buffer at once, without a call
            // per record. A record that is not all there yet goes the usual way.
            size_t pos = r.pos;
            while (pos + 4 * kDataRcdLen <= r.len && inBuf[pos] == dataRcd && inBuf[pos + kDataRcdLen] == dataRcd &&
                   inBuf[pos + 2 * kDataRcdLen] == dataRcd && inBuf[pos + 3 * kDataRcdLen] == dataRcd)
                pos += 4 * kDataRcdLen;
            while (pos + kDataRcdLen <= r.len && inBuf[pos] == dataRcd) pos += kDataRcdLen;
            if (pos != r.pos) {
                const uint64_t run = (pos - r.pos) / kDataRcdLen;
                totDataRecs += run;
                numDataRecs += run;
                r.pos = pos;
                continue;
            }
        }
        const size_t need = rcdLen[type];
        if (r.len - r.pos < need && fill(r, need) < need) {
            if (!r.failed) {
                // Cut off by the end of the file: report it instead of
                // decoding bytes that are not there. Records that flush the
                // pending count before they print still do so.
                if (type != fileHdrRcd && type != dataRcd) checkDataRecs();
                outPrintf("Incomplete record type %d at end of file: %d of %d bytes\n", type,
                          static_cast<int>(r.len - r.pos), static_cast<int>(need));
            }
            break;
        }
        DavoreStream s{inBuf + r.pos + 1};
        rcdFunc[type](s);
        r.pos += need;
    }
    if (r.failed) outPrintf("Read error in file %s\n", path);

    checkDataRecs();
    std::fclose(fp);
    if (totDataRecs != 0)
        outPrintf("File %s: %" PRIu64 " data records in %" PRIu64 ".%03" PRIu64 " seconds\n", path, totDataRecs,
                  duration / 1000, duration % 1000);
    if (deletedDataRecs != 0) outPrintf("\nDeleted %" PRIu64 " invalid data records\n\n", deletedDataRecs);
    return r.failed ? -1 : 0;
}

int davoreFile(const char* path) {
    FILE* fp = std::fopen(path, "rb");
    if (fp == nullptr) {
        outPrintf("Could not open file %s\n", path);
        return -1;
    }
    return davoreOpenStream(path, fp);
}
