// Decoded records: each record type's fields decoded once, in one place,
// into a plain struct with its raw integers, the values every output shows,
// and its time. Every output (the text lines, the exports, the summary, the
// review page, the Python columns) takes its values from here and never
// recomputes them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/render.h"
#include "format/wireFormat.h"

namespace zarn {

struct Header {
    uint16_t ver, id, rate;
    uint32_t start;  // seconds since 1970-01-01 UTC
    uint16_t ms;     // milliseconds of the start time
    uint32_t dur;    // recording duration in milliseconds
    double durS;     // the same in seconds
};

struct Marker {
    uint32_t time;
};

struct Inertial {
    int32_t accRaw[3];   // signed 24-bit, 1/65536 units
    int16_t quatRaw[4];  // signed 16-bit, 1/16384 units
    double acc[3];       // accRaw / 65536
    double quat[4];      // quatRaw / 16384
    double norm;         // the quaternion's length, squares summed in component order
    bool valid;          // norm within 1 +- epsilon, both bounds inclusive
    uint64_t sample;     // inertial records since the time base was last set
};

struct Pressure {
    uint16_t counts;
    double volts;
    float bar;
};

struct Index {
    uint32_t time;
    uint16_t ms;
    uint32_t dur;     // milliseconds
    double durS;      // the same in seconds
    uint32_t maxRaw;  // unsigned, 1/65536 units
    double maxVal;    // maxRaw / 65536
    char file[kMaxNameText + 1];  // the file field rendered safe (renderName), zero-ended
};

struct System {
    uint32_t time;
    uint16_t counts[6];  // Batt, Vmodem, ExtPress, IntPress, Temp, Hum
    double batt, vmodem;  // supply volts
    float extBar, intPsia, tempC, humPct;
};

// One decoded record: its kind, where it starts in the input, when it was
// taken, and its fields. Every field of its kind is set.
struct Record {
    RecordType type;
    uint64_t offset;  // of its type byte in the input
    bool hasTime;
    double time;  // seconds since 1970-01-01 UTC; 0 when hasTime is false
    union {
        Header header;
        Marker marker;
        Inertial inertial;
        Pressure pressure;
        Index index;
        System system;
    };
};

// The time base of one input, from which every record gets its time:
// the latest second marker, or before the first marker the latest file
// header's start; inertial records count samples from it at the header's rate.
struct TimeBase {
    bool hasBase = false;
    bool markerSeen = false;
    double base = 0.0;
    uint64_t sample = 0;  // inertial records since the base was last set
    uint16_t rate = 0;    // the latest header's rate; 0 before any header
};

// Decodes the record whose type byte is at `rec` (all rcdLen[type] bytes
// present) into `out`, and moves the time base along. An inertial record is
// valid when its norm is within 1 +- epsilon.
void decodeRecord(const uint8_t* rec, uint64_t offset, TimeBase& tb, double epsilon, Record& out);
// Moves the time base past a run of inertial records that were counted
// without being decoded.
inline void skipSamples(TimeBase& tb, uint64_t n) {
    tb.sample += n;
}

// Decodes the 17-byte payload of an inertial record: the raw acc (signed
// 24-bit, 1/65536 units) and quat (signed 16-bit, 1/16384 units) values.
// Returns the quaternion's norm, its squares summed in component order in
// double precision.
double decodeInertial(const uint8_t* payload, int32_t acc[3], int16_t quat[4]);

}  // namespace zarn
