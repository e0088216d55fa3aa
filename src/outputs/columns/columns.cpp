#include "outputs/columns/columns.h"

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace zarn {

namespace {

constexpr size_t kLargePage = size_t{2} << 20;
// Columns of at least this size are mapped from the system directly, given
// back to it whole when freed (the C library would keep them for reuse, and
// a process that decodes piece after piece would hold them all), and grown
// by remapping their pages instead of copying them.
constexpr size_t kMapAtLeast = size_t{1} << 20;

#ifdef __linux__
size_t roundUp(size_t n, size_t unit) {
    return (n + unit - 1) / unit * unit;
}
#endif

}  // namespace

ColumnBuffer::ColumnBuffer(ColumnBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

ColumnBuffer& ColumnBuffer::operator=(ColumnBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

ColumnBuffer::~ColumnBuffer() {
    release();
}

void ColumnBuffer::release() {
#ifdef __linux__
    if (mapped_) {
        munmap(data_, capacity_);
        data_ = nullptr;
        return;
    }
#endif
    std::free(data_);
    data_ = nullptr;
}

void ColumnBuffer::resize(size_t bytes, bool largePages) {
    if (bytes <= capacity_) {
        size_ = bytes;
        return;
    }
#ifdef __linux__
    if (bytes >= kMapAtLeast) {
        const size_t capacity = roundUp(bytes, largePages ? kLargePage : 4096);
        void* p;
        if (mapped_) {
            p = mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
        } else {
            p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED && size_ != 0) std::memcpy(p, data_, size_);
            if (p != MAP_FAILED) std::free(data_);
        }
        if (p == MAP_FAILED) throw std::bad_alloc();
        if (largePages) madvise(p, capacity, MADV_HUGEPAGE);  // a hint: without it, small pages
        data_ = static_cast<unsigned char*>(p);
        capacity_ = capacity;
        mapped_ = true;
        size_ = bytes;
        return;
    }
#else
    (void)largePages;
#endif
    void* grown = std::realloc(data_, bytes);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<unsigned char*>(grown);
    capacity_ = bytes;
    size_ = bytes;
}

namespace {

// A row shows the record alone: the depths are added by the Python module,
// the angles are not among the columns.
constexpr Derived kNoDerived{};

// A field's value as its column holds it (columnTypeOf; texts apart).
template <FieldType T>
inline auto columnValue(const FieldValue& v) {
    if constexpr (T == FieldType::u16) {
        return static_cast<uint16_t>(v.count);
    } else if constexpr (T == FieldType::u64) {
        return v.count;
    } else if constexpr (T == FieldType::flag) {
        return static_cast<uint8_t>(v.count != 0 ? 1 : 0);
    } else if constexpr (T == FieldType::fixed) {
        return v.real;  // the decoded value, raw / 2^fracBits
    } else if constexpr (T == FieldType::f32) {
        return v.real32;
    } else if constexpr (T == FieldType::f64) {
        return v.real;
    } else if constexpr (T == FieldType::instant) {
        return std::isnan(v.real) ? kNoTimeNs : utcNanoseconds(v.real);
    } else {
        static_assert(T == FieldType::angle || T == FieldType::millionths, "texts are kept apart");
        return v.real / 1e6;
    }
}

// The number of the fields of a table that the columns carry, before the
// field `end`: the column of field `end`, or with the table's length, how
// many columns the kind has.
template <const auto& Fields>
constexpr size_t columnsBefore(size_t end) {
    size_t n = 0;
    for (size_t i = 0; i < end; ++i) n += (Fields[i].outputs & inColumns) != 0 ? 1 : 0;
    return n;
}

// Calls visit.template operator()<Fields>() with the schema's table of the
// fields of records of `type`: a loop over it is then made when compiling.
// The constructor checks that each is the table kindSchema gives.
template <typename Visit>
void withFieldsOf(uint8_t type, Visit&& visit) {
    switch (type) {
        case headerRecord: visit.template operator()<fields::kHeader>(); return;
        case markerRecord: visit.template operator()<fields::kMarker>(); return;
        case inertialRecord: visit.template operator()<fields::kInertial>(); return;
        case pressureRecord: visit.template operator()<fields::kPressure>(); return;
        case indexRecord: visit.template operator()<fields::kIndex>(); return;
        case systemRecord: visit.template operator()<fields::kSystem>(); return;
        default: return;
    }
}

// Fills row `row` of a kind's columns from a record: a loop over its fields
// made when compiling, so that each field's reader is called directly and
// inlined. Every value is worked out first and then stored: the columns'
// addresses are taken after any call (the time's rounding, a text's copy)
// and before any store, into locals that the stores cannot be taken to
// change. (Most records are inertial ones: this is where a row's time goes.)
template <const auto& Fields>
inline void fillRow(std::vector<ArrayColumn>& columns, const Record& r, size_t row) {
    constexpr size_t n = columnsBefore<Fields>(std::size(Fields));
    const RecordRow rr{r, kNoDerived};
    uint64_t values[n];  // each value's bytes at the start of its slot
    forEachField<Fields>([&](auto i) {
        constexpr RecordField f = Fields[i];
        if constexpr ((f.outputs & inColumns) != 0) {
            constexpr auto read = f.read;
            if constexpr (f.type == FieldType::text) {
                columns[columnsBefore<Fields>(i)].texts.emplace_back(read(rr).text);
            } else {
                const auto x = columnValue<f.type>(read(rr));
                std::memcpy(&values[columnsBefore<Fields>(i)], &x, sizeof x);
            }
        }
    });
    unsigned char* col[n];
    for (size_t c = 0; c < n; ++c) col[c] = columns[c].data.data();
    forEachField<Fields>([&](auto i) {
        constexpr RecordField f = Fields[i];
        if constexpr ((f.outputs & inColumns) != 0 && f.type != FieldType::text) {
            constexpr size_t size = sizeof(columnValue<f.type>(FieldValue{}));
            std::memcpy(col[columnsBefore<Fields>(i)] + row * size, &values[columnsBefore<Fields>(i)], size);
        }
    });
}

// Asks for the pages of every stretch a large page at a time, a part of
// every column in turn, in the order the decoder fills them, until all are
// in or `stop` is set. Whole pages only: the buffers start on a page
// boundary, and their allocation is a whole number of large pages.
void faultIn(const std::vector<std::pair<unsigned char*, size_t>>& spans, const std::atomic<bool>& stop) {
#ifdef __linux__
    for (size_t at = 0; !stop.load(std::memory_order_relaxed); at += kLargePage) {
        bool any = false;
        for (const auto& [p, n] : spans) {
            if (at >= n) continue;
            any = true;
            if (madvise(p + at, kLargePage, MADV_POPULATE_WRITE) != 0)
                return;  // not supported here: the decoder faults the pages in itself
        }
        if (!any) return;
    }
#else
    (void)spans;
    (void)stop;
#endif
}

// Room for `capacity` rows. Large pages only where every row will be
// written: a page is mapped in whole at its first write.
void grow(KindColumns& k, size_t capacity, bool largePages = false) {
    for (ArrayColumn& c : k.columns) {
        if (c.type == ColumnType::text) c.texts.reserve(capacity);
        else c.data.resize(capacity * columnValueSize(c.type), largePages);
    }
    k.capacity = capacity;
}

}  // namespace

size_t columnValueSize(ColumnType t) {
    switch (t) {
        case ColumnType::u64:
        case ColumnType::i64:
        case ColumnType::f64: return 8;
        case ColumnType::f32: return 4;
        case ColumnType::u16: return 2;
        case ColumnType::boolean: return 1;
        case ColumnType::text: return 0;
    }
    return 0;
}

ColumnType columnTypeOf(FieldType t) {
    switch (t) {
        case FieldType::u16: return ColumnType::u16;
        case FieldType::u64: return ColumnType::u64;
        case FieldType::flag: return ColumnType::boolean;
        case FieldType::f32: return ColumnType::f32;
        case FieldType::text: return ColumnType::text;
        case FieldType::instant: return ColumnType::i64;
        case FieldType::fixed:
        case FieldType::f64:
        case FieldType::angle:
        case FieldType::millionths: break;
    }
    return ColumnType::f64;
}

int64_t utcNanoseconds(double t) {
    const double whole = std::floor(t);
    const double micros = std::nearbyint((t - whole) * 1e6);
    // Past what 64-bit nanoseconds can hold (years after 2262): no time.
    if (!(whole < 9.2e9) || !(whole > -9.2e9)) return kNoTimeNs;
    return (static_cast<int64_t>(whole) * 1000000 + static_cast<int64_t>(micros)) * 1000;
}

ColumnsOutput::ColumnsOutput(size_t chunkRows)
    : chunkRows_(chunkRows),
      prefault_([this](Spans& spans) { faultIn(spans, stopFaulting_); }, Worker<Spans>::Options{1, false}) {
    // The rows are filled by loops made when compiling over the tables that
    // withFieldsOf gives: they must be those the columns are made from.
    for (uint8_t t = 0; t < kNumRecordTypes; ++t)
        withFieldsOf(t, [&]<const auto& Fields>() {
            if (kindSchema(t).fields.data() != std::data(Fields))
                throw std::logic_error(std::string("the columns' table of ") + kKindNames[t] + " is not the schema's");
        });
    startChunk();
}

ColumnsOutput::~ColumnsOutput() {
    stopPrefault();
}

// The prefault stops at its next stretch and its thread ends: the columns
// may then move or go.
void ColumnsOutput::stopPrefault() {
    stopFaulting_ = true;
    prefault_.stop();
    stopFaulting_ = false;
}

void ColumnsOutput::startChunk() {
    cur_ = ColumnChunk();
    for (unsigned t = 0; t < kNumRecordTypes; ++t) {
        std::vector<ArrayColumn>& cols = cur_.kinds[t].columns;
        for (const RecordField& f : kindSchema(static_cast<uint8_t>(t)).fields)
            if ((f.outputs & inColumns) != 0) cols.push_back(ArrayColumn{f.pyName(), columnTypeOf(f.type), {}, {}});
        // A piece after the first gets room for as many rows of each kind
        // as the piece before held (a recording's mix of records changes
        // slowly), so that its columns are seldom moved as they grow (which
        // holds them twice for a moment).
        if (chunkRows_ != 0 && lastRows_[t] != 0 && !expected_)
            grow(cur_.kinds[t], std::min(chunkRows_, lastRows_[t] + lastRows_[t] / 16 + 64));
    }
    // The records still to come are known: room for just those of this
    // chunk. Neither made ready ahead nor on large pages: the caller may
    // still hold the chunks before, and the memory is mapped in only as the
    // rows come.
    if (expected_)
        for (unsigned t = 0; t < kNumRecordTypes; ++t)
            if (left_[t] != 0) grow(cur_.kinds[t], static_cast<size_t>(std::min<uint64_t>(chunkRows_, left_[t])));
}

void ColumnsOutput::expect(const uint64_t records[kNumRecordTypes]) {
    expected_ = true;
    std::copy(records, records + kNumRecordTypes, left_);
    reserve(left_);
}

void ColumnsOutput::reserve(const uint64_t records[kNumRecordTypes]) {
    stopPrefault();
    for (unsigned t = 0; t < kNumRecordTypes; ++t) {
        uint64_t n = records[t];
        if (chunkRows_ != 0 && n > chunkRows_) n = chunkRows_;
        if (n > cur_.kinds[t].capacity) grow(cur_.kinds[t], static_cast<size_t>(n), true);
    }
#ifdef __linux__
    // The kernel clears every fresh page when it is first written, which
    // for the columns of a large recording costs as much as decoding it:
    // the worker's thread asks for the pages ahead of the decoder (faultIn).
    // It only maps memory and writes no value, so it never races the
    // decoder; it is stopped before any column moves.
    Spans spans;
    for (KindColumns& k : cur_.kinds)
        for (ArrayColumn& c : k.columns)
            if (c.type != ColumnType::text && c.data.size() >= 2 * kLargePage) spans.emplace_back(c.data.data(), c.data.size());
    if (!spans.empty()) prefault_.post(std::move(spans));
#endif
}

// A new input starts with empty columns; room reserved for it is kept.
void ColumnsOutput::begin(const InputFile& in) {
    ready_.clear();
    for (size_t& n : lastRows_) n = 0;
    for (unsigned t = 0; t < kNumRecordTypes; ++t) {
        KindColumns& k = cur_.kinds[t];
        k.rows = 0;
        for (ArrayColumn& c : k.columns) c.texts.clear();
        // The first piece of an input of known size: room for as many rows
        // as the input could hold, to at most a piece. Memory that is never
        // written is never mapped in. The columns may move: no prefault
        // may be running over them.
        if (chunkRows_ != 0 && in.sizeKnown && !expected_) {
            stopPrefault();
            grow(k, std::min<size_t>(chunkRows_, static_cast<size_t>(in.size / rcdLen[t]) + 1));
        }
    }
}

void ColumnsOutput::seal() {
    stopPrefault();
    for (KindColumns& k : cur_.kinds) {
        // Exactly the rows: the arrays handed on hold nothing more.
        for (ArrayColumn& c : k.columns)
            if (c.type != ColumnType::text) c.data.resize(k.rows * columnValueSize(c.type));
        k.capacity = k.rows;
    }
    for (unsigned t = 0; t < kNumRecordTypes; ++t) {
        lastRows_[t] = cur_.kinds[t].rows;
        left_[t] -= std::min<uint64_t>(left_[t], lastRows_[t]);
    }
    ready_.push_back(std::move(cur_));
    startChunk();
}

size_t ColumnsOutput::addRow(uint8_t type) {
    KindColumns& k = cur_.kinds[type];
    if (k.rows == k.capacity) {
        stopPrefault();  // the columns move
        grow(k, k.capacity < 1024 ? 1024 : k.capacity * 2);
    }
    return k.rows++;
}

void ColumnsOutput::record(const Record& r) {
    const size_t row = addRow(r.type);
    std::vector<ArrayColumn>& columns = cur_.kinds[r.type].columns;
    withFieldsOf(r.type, [&]<const auto& Fields>() { fillRow<Fields>(columns, r, row); });
    if (chunkRows_ != 0 && cur_.kinds[r.type].rows >= chunkRows_) seal();
}

bool ColumnsOutput::end(const InputFile&, const FileEnd&) {
    seal();
    return true;
}

}  // namespace zarn
