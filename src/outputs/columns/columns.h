// The columns output: every record of each kind as typed columns, the same
// columns (names and values) as the CSV export writes, held in flat arrays
// that an array library can take over without copying (the Python module
// hands them to numpy). A record without a time has NaN in time_s and the
// smallest 64-bit integer (NaT) in utc_ns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "decode/decoder.h"

namespace zarn {

enum class ColumnType { u64, i64, f64, f32, u16, boolean, text };

// One column: its values packed as an array of its type (texts apart).
struct Column {
    const char* name;
    ColumnType type;
    std::vector<unsigned char> data;  // rows * size of one value, with room for capacity
    std::vector<std::string> texts;   // ColumnType::text only
};

size_t columnValueSize(ColumnType t);

// The columns of one kind of record.
struct KindColumns {
    size_t rows = 0;
    size_t capacity = 0;
    std::vector<Column> columns;
};

// One piece of a recording: the columns of each kind.
struct ColumnChunk {
    KindColumns kinds[kNumRecordTypes];
};

// The utc column's value: the time in nanoseconds since 1970, rounded to the
// microsecond as the CSV export's ISO text is; kNoTimeNs without a time.
constexpr int64_t kNoTimeNs = INT64_MIN;
int64_t utcNanoseconds(double t);

class ColumnsOutput : public Sink {
public:
    // chunkRows: at most this many rows per kind in one chunk; when a kind
    // reaches it, the chunk is sealed and a new one begun (0: no limit).
    explicit ColumnsOutput(size_t chunkRows = 0);

    // Room for this many records of each kind in the first chunk, when known
    // beforehand, so that no column is moved as it grows.
    void reserve(const uint64_t records[kNumRecordTypes]);

    InertialNeed inertialNeed() const override { return InertialNeed::records; }
    void begin(const InputFile& in) override;
    void record(const Record& r) override;
    bool end(const InputFile& in, const FileEnd& e) override;

    // Chunks sealed so far, oldest first; the caller takes them away. After
    // end, the last (possibly empty) chunk is among them.
    std::deque<ColumnChunk>& ready() { return ready_; }

private:
    void startChunk();
    void seal();
    size_t addRow(uint8_t type);

    size_t chunkRows_;
    ColumnChunk cur_;
    std::deque<ColumnChunk> ready_;
};

}  // namespace zarn
