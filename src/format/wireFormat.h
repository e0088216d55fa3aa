// The ZARN record stream as it lies on disk: one stream of typed,
// fixed-length records, each led by a type byte, every field big-endian.
// This layer holds the format's constants and the readers of its fields;
// it decodes nothing and does no I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn {

// Record type byte values; any other byte in type position is no record.
enum RecordType : uint8_t {
    headerRecord = 0,
    markerRecord = 1,
    inertialRecord = 2,
    pressureRecord = 3,
    indexRecord = 4,
    systemRecord = 5,
};
constexpr unsigned kNumRecordTypes = 6;

// Length of each record, type byte included.
inline constexpr uint8_t rcdLen[kNumRecordTypes] = {18, 6, 18, 4, 32, 18};
constexpr size_t kInertialRecordLen = 18;
constexpr size_t kMaxRcdLen = 32;

// The name of each kind of record, as every output writes it: the CSV
// files' and the NetCDF groups' names, the summary's keys.
inline constexpr const char* kKindNames[kNumRecordTypes] = {"header", "marker", "inertial",
                                                            "pressure", "index", "system"};
inline const char* kindName(uint8_t type) {
    return type < kNumRecordTypes ? kKindNames[type] : "unknown";
}

// A whole record in memory, positioned just after its type byte. The decoder
// hands a record to its per-type decoder only once all of its bytes are
// present, so the readers below never run past the record.
struct RecordCursor {
    const uint8_t* cur;
};

// Big-endian integers built from single bytes.
inline uint16_t getMotWord(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t getMotLong(const uint8_t* p) {
    return (static_cast<uint32_t>(getMotWord(p)) << 16) | getMotWord(p + 2);
}
inline uint8_t readByte(RecordCursor& s) {
    return *s.cur++;
}
inline uint16_t readWord(RecordCursor& s) {
    uint16_t v = getMotWord(s.cur);
    s.cur += 2;
    return v;
}
inline uint32_t readLong(RecordCursor& s) {
    uint32_t v = getMotLong(s.cur);
    s.cur += 4;
    return v;
}
inline const uint8_t* readBlock(RecordCursor& s, size_t n) {
    const uint8_t* p = s.cur;
    s.cur += n;
    return p;
}

}  // namespace zarn
