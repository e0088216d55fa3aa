// The per-type record decoders and the time base.
#include "decode/records.h"

#include <cmath>
#include <cstring>

#include "format/analog.h"

namespace zarn {

namespace {

// Time of a field pair "seconds, milliseconds".
double secondsAndMs(uint32_t secs, uint16_t ms) {
    // Milliseconds become a fraction of a second: 100 seconds and 250 ms give 100.25.
    return static_cast<double>(secs) + ms / 1000.0;
}

// Every new base restarts the sample count, so later inertial records are timed from this point.
void setBase(TimeBase& tb, double t) {
    tb.hasBase = true;
    tb.base = t;
    tb.sample = 0;
}

void decodeFileHdr(RecordCursor& s, Record& r, TimeBase& tb) {
    Header& h = r.header;
    readByte(s);  // pad
    h.ver = readWord(s);
    h.id = readWord(s);
    h.rate = readWord(s);
    h.start = readLong(s);
    h.ms = readWord(s);
    h.dur = readLong(s);
    h.durS = h.dur / 1000.0;
    r.hasTime = true;
    r.time = secondsAndMs(h.start, h.ms);
    tb.rate = h.rate;
    // A header sets the base only until the first second marker; after that it changes only the
    // rate, and only markers move the base.
    if (!tb.markerSeen) setBase(tb, r.time);
}

void decodeSecMarker(RecordCursor& s, Record& r, TimeBase& tb) {
    readByte(s);  // pad
    r.marker.time = readLong(s);
    r.hasTime = true;
    r.time = r.marker.time;
    tb.markerSeen = true;
    // Marker times are whole seconds, so the base becomes the marker's second, with the sample
    // count back at zero.
    setBase(tb, r.time);
}

// acc: signed 24-bit, 1/65536 units; quat: signed 16-bit, 1/16384 units.
inline void decodePayload(const uint8_t* payload, int32_t acc[3], int16_t quat[4]) {
    for (int i = 0; i < 3; ++i) {
        const uint8_t* b = payload + 3 * i;
        int32_t v = (b[0] << 16) | (b[1] << 8) | b[2];
        // Sign extension of the 24-bit value: bytes FF FF FE give 0xFFFFFE, which becomes -2, an
        // acceleration of -2/65536.
        if (v & 0x800000) v -= 0x1000000;  // bit 23 is the sign
        acc[i] = v;
    }
    for (int j = 0; j < 4; ++j) quat[j] = static_cast<int16_t>(getMotWord(payload + 9 + 2 * j));
}

// The quaternion's length, its squares summed in component order.
inline double quatNorm(const double q[4]) {
    return std::sqrt(((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3]);
}

void decodeData(RecordCursor& s, Record& r, TimeBase& tb, double epsilon) {
    Inertial& d = r.inertial;
    // Decoded into locals first: the record may not alias the input bytes.
    int32_t acc[3];
    int16_t quat[4];
    decodePayload(readBlock(s, 17), acc, quat);
    std::memcpy(d.accRaw, acc, sizeof acc);
    std::memcpy(d.quatRaw, quat, sizeof quat);
    for (int i = 0; i < 3; ++i) d.acc[i] = acc[i] / 65536.0;
    for (int j = 0; j < 4; ++j) d.quat[j] = quat[j] / 16384.0;
    d.norm = quatNorm(d.quat);
    // With epsilon 0.01, norms of 0.99 and 1.01 are still valid, while 0.989 is not.
    d.valid = d.norm >= 1.0 - epsilon && d.norm <= 1.0 + epsilon;
    // The count advances even before any base is set, so it always equals the number of inertial
    // records since the last base.
    d.sample = tb.sample++;
    r.hasTime = tb.hasBase;
    // Base 1000 s, rate 20 and sample 5 give 1000.25 s; with rate 0, before any header, every
    // sample gets the base time itself.
    r.time = tb.hasBase ? (tb.rate != 0 ? tb.base + static_cast<double>(d.sample) / tb.rate : tb.base) : 0.0;
}

void decodePressure(RecordCursor& s, Record& r, TimeBase& tb) {
    readByte(s);  // pad
    r.pressure.counts = readWord(s);
    r.pressure.volts = countsToVolts(r.pressure.counts);
    r.pressure.bar = adcEngValue(2, r.pressure.counts);
    r.hasTime = tb.hasBase;
    // Pressure records take the base time as it stands, without the advance of the samples counted
    // since it was set.
    r.time = tb.hasBase ? tb.base : 0.0;
}

void decodeIndexRcd(RecordCursor& s, Record& r, TimeBase&) {
    Index& x = r.index;
    readByte(s);  // pad
    x.time = readLong(s);
    x.ms = readWord(s);
    x.dur = readLong(s);
    x.durS = x.dur / 1000.0;
    x.maxRaw = readLong(s);
    x.maxVal = x.maxRaw / 65536.0;
    renderName(readBlock(s, 16), x.file);
    r.hasTime = true;
    r.time = secondsAndMs(x.time, x.ms);
}

void decodeSysRcd(RecordCursor& s, Record& r, TimeBase&) {
    System& y = r.system;
    readByte(s);  // pad
    y.time = readLong(s);
    for (uint16_t& w : y.counts) w = readWord(s);
    y.batt = supplyVolts(y.counts[0]);
    y.vmodem = supplyVolts(y.counts[1]);
    y.extBar = adcEngValue(2, y.counts[2]);
    y.intPsia = adcEngValue(3, y.counts[3]);
    y.tempC = adcEngValue(4, y.counts[4]);
    y.humPct = adcEngValue(5, y.counts[5]);
    r.hasTime = true;
    r.time = y.time;
}

using RecordDecoder = void (*)(RecordCursor&, Record&, TimeBase&);
// The inertial record takes the tolerance as well (decodeData).
const RecordDecoder decoders[kNumRecordTypes] = {
    decodeFileHdr, decodeSecMarker, nullptr, decodePressure, decodeIndexRcd, decodeSysRcd,
};

}  // namespace

void decodeRecord(const uint8_t* rec, uint64_t offset, TimeBase& tb, double epsilon, Record& out) {
    out.type = static_cast<RecordType>(rec[0]);
    out.offset = offset;
    RecordCursor s{rec + 1};
    // The inertial slot of the decoder table is null, because this record goes through decodeData,
    // which also needs the tolerance.
    if (rec[0] == inertialRecord)
        decodeData(s, out, tb, epsilon);
    else
        decoders[rec[0]](s, out, tb);
}

double decodeInertial(const uint8_t* payload, int32_t acc[3], int16_t quat[4]) {
    decodePayload(payload, acc, quat);
    // Scaled and summed exactly as in decodeData, so this norm is the same double that decides a
    // decoded record's validity.
    const double q[4] = {quat[0] / 16384.0, quat[1] / 16384.0, quat[2] / 16384.0, quat[3] / 16384.0};
    return quatNorm(q);
}

}  // namespace zarn
