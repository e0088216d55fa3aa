// Decoded records: each record type's fields decoded once, in one place,
// into a plain struct with its raw integers, the values every output shows,
// and its time. Every output (the text lines, the exports, the summary, the
// review page) takes its values from here and never recomputes them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "davore.h"

struct FileHdr {
    uint16_t ver, id, rate;
    uint32_t start;  // seconds since 1970-01-01 UTC
    uint16_t ms;     // milliseconds of the start time
    uint32_t dur;    // recording duration in milliseconds
    double durS;     // the same in seconds
};

struct SecMarker {
    uint32_t time;
};

struct Inertial {
    int32_t accRaw[3];   // signed 24-bit, 1/65536 units
    int16_t quatRaw[4];  // signed 16-bit, 1/16384 units
    double acc[3];       // accRaw / 65536 (these two, and the record's time,
    double quat[4];      // quatRaw / 16384 only for outputs that ask for every value)
    double norm;         // the quaternion's length, squares summed in component order
    bool valid;          // norm within 1 +- epsilon, both bounds inclusive
    uint64_t sample;     // inertial records since the time base was last set
};

struct Pressure {
    uint16_t counts;
    double volts;
    float bar;
};

// Longest rendering of the 16-byte file field: every byte as "\xHH".
constexpr size_t kMaxNameText = 16 * 4;

struct IndexRcd {
    uint32_t time;
    uint16_t ms;
    uint32_t dur;     // milliseconds
    double durS;      // the same in seconds
    uint32_t maxRaw;  // unsigned, 1/65536 units
    double maxVal;    // maxRaw / 65536
    char file[kMaxNameText + 1];  // the file field rendered safe (renderName), zero-ended
};

struct SysRcd {
    uint32_t time;
    uint16_t counts[6];  // Batt, Vmodem, ExtPress, IntPress, Temp, Hum
    double batt, vmodem;  // supply volts
    float extBar, intPsia, tempC, humPct;
};

// One decoded record: its kind, where it starts in the file, when it was
// taken, and its fields.
struct Record {
    RecordType type;
    uint64_t offset;  // of its type byte in the file
    bool hasTime;
    double time;  // seconds since 1970-01-01 UTC
    union {
        FileHdr hdr;
        SecMarker mark;
        Inertial data;
        Pressure press;
        IndexRcd index;
        SysRcd sys;
    };
};

// The time base of one file, from which every record gets its time:
// the latest second marker, or before the first marker the latest file
// header's start; inertial records count samples from it at the header's rate.
struct TimeBase {
    bool hasBase;
    bool markerSeen;
    double base;
    uint64_t sample;  // inertial records since the base was last set
    uint16_t rate;    // the latest header's rate; 0 before any header
};
void resetTimeBase(TimeBase& tb);

// Decodes the record whose type byte is at `rec` (all rcdLen[type] bytes
// present) into `out`, and moves the time base along. Without `allValues`
// an inertial record gets only its raw values, norm, validity and sample:
// its acc and quat as doubles and its time are left out, for the outputs
// that print from the raw values alone.
void decodeRecord(const uint8_t* rec, uint64_t offset, TimeBase& tb, Record& out, bool allValues = true);
// Moves the time base past a run of inertial records that were counted
// without being decoded.
inline void skipSamples(TimeBase& tb, uint64_t n) {
    tb.sample += n;
}

// Writes the file field of an index record so that it can be shown anywhere:
// it ends at its first zero byte or after 16 bytes; bytes 0x20 to 0x7E stand
// for themselves except the backslash, written "\\"; every other byte is
// written "\x" and two upper-case hex digits. Returns the text's length;
// `out` needs kMaxNameText + 1 bytes.
size_t renderName(const uint8_t field[16], char* out);

// "YYYY-MM-DDThh:mm:ss.ffffffZ" of a time in seconds since 1970-01-01 UTC,
// rounded to the microsecond; needs 28 bytes, writes a terminating zero and
// returns the length. Times from 0 to beyond the year 2106 are rendered.
size_t renderUtc(char* out, double t);
constexpr size_t kUtcTextSize = 40;

// The supply voltage of a system record's Batt or Vmodem word.
double supplyVolts(uint16_t counts);
