// The columns output: every record of each kind as typed columns, one for
// each field of the kind's schema that the columns carry (named by its
// pyName, typed from its FieldType), the same values as the CSV export
// writes but for the depths of the external pressure, which need the
// surface pressure known only at the input's end (the Python module adds
// them then), held in flat arrays that an array library can take over
// without copying (the Python module hands them to numpy). A record without
// a time has NaN in time_s and the smallest 64-bit integer (NaT) in utc_ns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "decode/decoder.h"
#include "schema/schema.h"
#include "util/worker.h"

namespace zarn {

enum class ColumnType { u64, i64, f64, f32, u16, boolean, text };

// The bytes of one column. Not cleared when made (every row is written
// before it is read); large ones mapped from the system and, where every row
// is known to come, put on its large memory pages: a recording's columns are
// several times its size, and clearing them or faulting them in page by page
// would cost more than decoding.
class ColumnBuffer {
public:
    ColumnBuffer() = default;
    ColumnBuffer(ColumnBuffer&& other) noexcept;
    ColumnBuffer& operator=(ColumnBuffer&& other) noexcept;
    ColumnBuffer(const ColumnBuffer&) = delete;
    ColumnBuffer& operator=(const ColumnBuffer&) = delete;
    ~ColumnBuffer();

    unsigned char* data() { return data_; }
    size_t size() const { return size_; }
    // Room for `bytes` bytes, keeping those held; the size becomes `bytes`.
    // With largePages, a new block of some megabytes is put on large pages.
    void resize(size_t bytes, bool largePages = false);

private:
    void release();

    unsigned char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool mapped_ = false;  // from the system directly, not the C library
};

// One column: its values packed as an array of its type (texts apart).
// (Named apart from the review page's pixel Column: two types of one name in
// one program would share the code of their std::vector.)
struct ArrayColumn {
    const char* name;
    ColumnType type;
    ColumnBuffer data;               // capacity * size of one value
    std::vector<std::string> texts;  // ColumnType::text only
};

size_t columnValueSize(ColumnType t);

// The column type a field of the schema is held as: fixed and angle as the
// double of their value, instant as i64 nanoseconds, flag as boolean.
ColumnType columnTypeOf(FieldType t);

// The columns of one kind of record.
struct KindColumns {
    size_t rows = 0;
    size_t capacity = 0;
    std::vector<ArrayColumn> columns;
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
    ~ColumnsOutput() override;
    ColumnsOutput(const ColumnsOutput&) = delete;
    ColumnsOutput& operator=(const ColumnsOutput&) = delete;

    // Room for this many records of each kind in the first chunk, when known
    // beforehand, so that no column is moved as it grows. The memory is made
    // ready (faulted in) on another thread while the decoder fills it.
    void reserve(const uint64_t records[kNumRecordTypes]);
    // The records of each kind the whole input holds, when a first pass
    // counted them: with a limit to the rows of a chunk, every chunk gets
    // room for just the rows it will hold (the first made ready as reserve
    // makes it). Before begin.
    void expect(const uint64_t records[kNumRecordTypes]);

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
    void stopPrefault();
    size_t addRow(uint8_t type);

    // The stretches of memory to fault in ahead of the decoder.
    using Spans = std::vector<std::pair<unsigned char*, size_t>>;

    size_t chunkRows_;
    ColumnChunk cur_;
    std::deque<ColumnChunk> ready_;
    size_t lastRows_[kNumRecordTypes] = {};  // rows of each kind in the piece sealed last
    bool expected_ = false;                  // expect gave the input's records
    uint64_t left_[kNumRecordTypes] = {};    // ... and these are still to come after the current chunk's
    std::atomic<bool> stopFaulting_{false};
    Worker<Spans> prefault_;  // last: stopped before the columns it touches go
};

}  // namespace zarn
