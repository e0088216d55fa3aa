// DAVORE: decoder of ZARN recording-unit log files.
// What the command-line front end and the record decoder share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Run options, set once by the front end before any file is decoded.
// The four flags are 0 when off and 0xFFFF when their option was given.
extern uint16_t printDataRecs;  // -d: print every valid inertial record
extern uint16_t totalsOnly;     // -t: totals only (and header lines)
extern uint16_t pressOnly;      // -p: pressure (and index) records only
extern uint16_t sysRecOnly;     // -s: system (and index) records only
extern double epsilon;          // -e: quaternion norm tolerance

// Counters. numDataRecs is pending until the next count line; the others
// describe the current file. duration is the last file header's dur in ms.
extern uint64_t numDataRecs;
extern uint64_t totDataRecs;
extern uint64_t deletedDataRecs;
extern uint64_t duration;

// Record type byte values; any other byte in type position is no record.
enum RecordType : uint8_t {
    fileHdrRcd = 0,
    secMarkerRcd = 1,
    dataRcd = 2,
    pressureRcd = 3,
    indexRcd = 4,
    sysRcd = 5,
};
constexpr unsigned kNumRecordTypes = 6;

// Length of each record, type byte included.
extern const uint8_t rcdLen[kNumRecordTypes];

// A whole record in memory, positioned just after its type byte. The decode
// loop hands a record to its decoder only once all of its bytes are present,
// so the readers below never run past the record.
struct DavoreStream {
    const uint8_t* cur;
};

// Big-endian integers built from single bytes.
inline uint16_t getMotWord(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t getMotLong(const uint8_t* p) {
    return (static_cast<uint32_t>(getMotWord(p)) << 16) | getMotWord(p + 2);
}
inline uint8_t readByte(DavoreStream& s) {
    return *s.cur++;
}
inline uint16_t readWord(DavoreStream& s) {
    uint16_t v = getMotWord(s.cur);
    s.cur += 2;
    return v;
}
inline uint32_t readLong(DavoreStream& s) {
    uint32_t v = getMotLong(s.cur);
    s.cur += 4;
    return v;
}
inline const uint8_t* readBlock(DavoreStream& s, size_t n) {
    const uint8_t* p = s.cur;
    s.cur += n;
    return p;
}

// Decodes the 17-byte payload of an inertial record: the raw acc (signed
// 24-bit, 1/65536 units) and quat (signed 16-bit, 1/16384 units) values.
// Returns the quaternion's norm, its squares summed in component order in
// double precision.
double decodeInertial(const uint8_t* payload, int32_t acc[3], int16_t quat[4]);

// ---------------------------------------------------------------------------
// Outputs
//
// The decode loop frames the record stream, decodes each record once
// (records.h) and hands it to every active output. An output is a table of
// handlers, one per record type, plus the events of a file: its start and
// end, and the damage found in it.

struct Record;

struct InputFile {
    const char* path;  // as named on the command line
    const char* name;  // the name exports are written under (exports only)
    bool sizeKnown;    // a regular file, whose size is known before reading
    uint64_t size;
};

// A byte in type position that is no record type.
struct UnknownByte {
    uint8_t type;
    uint64_t offset;
    bool hasTime;  // the time base where it was found, if one was set
    double time;
};

// A record cut off by the end of the file.
struct CutOff {
    uint8_t type;
    uint64_t offset;
    size_t have, need;
    bool hasTime;  // the time base where it was found, if one was set
    double time;
};

struct FileEnd {
    uint64_t bytes;  // bytes read
    bool readError;  // a read failed before the end of the file
    int err;         // errno of the failed read
};

using RecordSink = void (*)(const Record&);

// How much of each inertial record an output needs: only how many there
// are (runs may then be counted without decoding), their norm test, or
// every value and the time.
enum class InertialNeed { count, validity, everything };

struct Output {
    InertialNeed (*inertialNeed)();
    void (*beginFile)(const InputFile&);
    const RecordSink* onRecord;  // indexed by record type
    // A run of inertial records counted, not decoded; used only while no
    // active output needs them decoded.
    void (*onInertialRun)(uint64_t n);
    void (*onUnknown)(const UnknownByte&);
    void (*onCutOff)(const CutOff&);
    // Returns false when this output failed for the file (say, a write).
    bool (*endFile)(const InputFile&, const FileEnd&);
    void (*onOpenError)(const InputFile&, int err);
};

// Handlers for the events an output has nothing to do with.
void ignoreRecord(const Record&);
void ignoreInertialRun(uint64_t n);
void ignoreUnknown(const UnknownByte&);
void ignoreCutOff(const CutOff&);
void ignoreOpenError(const InputFile&, int err);

// The outputs that decoding feeds, in the order they are called.
void clearOutputs();
void addOutput(const Output* out);
// The text output: the lines each mode prints, and the totals of each file.
extern const Output textOutput;

using RecordHandler = void (*)(const Record&);
extern const RecordHandler rcdFunc[kNumRecordTypes];

// Decodes one file through the active outputs. Returns 0 when the file was
// decoded to its end and every output succeeded, -1 otherwise.
int davoreFile(const char* path, const char* name = nullptr);
// Decodes an already open stream under the given name; closes it.
int davoreOpenStream(const InputFile& in, FILE* fp);
// Prints the pending data-record count, if any is due.
void checkDataRecs();
// Restores the run options and counters to their values at program start.
void resetDavoreState();

// Called with the bytes read so far after each block read; null when not
// wanted.
extern void (*progressHook)(uint64_t bytesRead);

// Date and time of a 32-bit count of seconds since 1970-01-01 UTC, taken
// unsigned, so that 0x80000000 and above are dates from 2038 on.
struct CivilDate {
    int64_t year;
    int month, day;
};
// The proleptic Gregorian date of a count of days since 1970-01-01.
CivilDate civilFromDays(uint64_t days);
struct CivilTime {
    int year, month, day, hour, minute, second;
};
CivilTime breakDownUtc(uint32_t secs);
// Writes "MM/DD/YYYY hh:mm:ss" and a terminating zero; needs 20 bytes.
void renderDateTime(char* out, const CivilTime& t);

// Analog conversion (16-bit counts, 2.5 V full scale).
constexpr double kAdcFullScaleVolts = 2.5;
struct AdConvEntry {
    float scale;
    float offset;
    const char* units;
};
extern const AdConvEntry adConv[7];
double countsToVolts(uint16_t counts);
float adcEngValue(uint16_t channel, uint16_t counts, const char** unitsOut = nullptr);

// Buffered standard output. Everything the decoder prints goes through one
// large buffer that is written out in big chunks.
void outPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
char* outReserve(size_t n);  // room for n bytes at the end of the buffer
void outCommit(size_t n);    // n of the reserved bytes were written
void outSetFile(FILE* f);    // where the buffer goes (standard output by default)
// Writes out what is buffered. Returns false once any write has failed;
// output after a failure is dropped.
bool outFlush();
bool outFailed();
int outErrno();  // errno of the first failed write

// The command-line front end; returns the exit status.
int davoreMain(int argc, char** argv);
