#include "outputs/columns/columns.h"

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <span>
#include <limits>
#include <new>
#include <stdexcept>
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

// 2^-fracBits, exactly: the value of one step of a fixed-point field.
constexpr double fixedStep(int fracBits) {
    double step = 1.0;
    for (int i = 0; i < fracBits; ++i) step *= 0.5;
    return step;
}

// Stores a field's value at `row` of its column's bytes `at`, as the type
// columnTypeOf gives (texts apart).
template <FieldType T>
inline void store(unsigned char* at, size_t row, const FieldValue& v, double step) {
    if constexpr (T == FieldType::u16) {
        const auto x = static_cast<uint16_t>(v.count);
        std::memcpy(at + row * 2, &x, 2);
    } else if constexpr (T == FieldType::u64) {
        std::memcpy(at + row * 8, &v.count, 8);
    } else if constexpr (T == FieldType::flag) {
        at[row] = v.count != 0 ? 1 : 0;
    } else if constexpr (T == FieldType::fixed) {
        // Exact: the raw count has fewer bits than a double's mantissa, and
        // the step is a power of two.
        const double x = static_cast<double>(v.raw) * step;
        std::memcpy(at + row * 8, &x, 8);
    } else if constexpr (T == FieldType::f32) {
        std::memcpy(at + row * 4, &v.real32, 4);
    } else if constexpr (T == FieldType::f64) {
        std::memcpy(at + row * 8, &v.real, 8);
    } else if constexpr (T == FieldType::instant) {
        const int64_t ns = std::isnan(v.real) ? kNoTimeNs : utcNanoseconds(v.real);
        std::memcpy(at + row * 8, &ns, 8);
    } else if constexpr (T == FieldType::angle) {
        const double degrees = v.real / 1e6;
        std::memcpy(at + row * 8, &degrees, 8);
    }
}

// The same, for a field known only when the program runs.
void storeField(ArrayColumn& c, size_t row, const RecordField& f, const FieldValue& v) {
    unsigned char* at = c.data.data();
    switch (f.type) {
        case FieldType::u16: store<FieldType::u16>(at, row, v, 0); break;
        case FieldType::u64: store<FieldType::u64>(at, row, v, 0); break;
        case FieldType::flag: store<FieldType::flag>(at, row, v, 0); break;
        case FieldType::fixed: store<FieldType::fixed>(at, row, v, fixedStep(f.fracBits)); break;
        case FieldType::f32: store<FieldType::f32>(at, row, v, 0); break;
        case FieldType::f64: store<FieldType::f64>(at, row, v, 0); break;
        case FieldType::text: c.texts.emplace_back(v.text); break;
        case FieldType::instant: store<FieldType::instant>(at, row, v, 0); break;
        case FieldType::angle: store<FieldType::angle>(at, row, v, 0); break;
    }
}

// The inertial records' fields that the columns carry, and the column of
// each field (its place among those): worked out when compiling.
constexpr size_t kInertialColumns = [] {
    size_t n = 0;
    for (const RecordField& f : fields::kInertial) n += (f.outputs & inColumns) != 0 ? 1 : 0;
    return n;
}();
template <size_t I>
constexpr size_t inertialColumn() {
    size_t n = 0;
    for (size_t i = 0; i < I; ++i) n += (fields::kInertial[i].outputs & inColumns) != 0 ? 1 : 0;
    return n;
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
        case FieldType::angle: break;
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
    // The inertial columns are filled by a loop over fields::kInertial made
    // when compiling: it must be the table the kind's columns are made from.
    if (kindSchema(dataRcd).fields.data() != std::data(fields::kInertial))
        throw std::logic_error("the inertial records' schema is not fields::kInertial");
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
        if (chunkRows_ != 0 && lastRows_[t] != 0)
            grow(cur_.kinds[t], std::min(chunkRows_, lastRows_[t] + lastRows_[t] / 16 + 64));
    }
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
        if (chunkRows_ != 0 && in.sizeKnown) {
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
    for (unsigned t = 0; t < kNumRecordTypes; ++t) lastRows_[t] = cur_.kinds[t].rows;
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

// Most records: a loop over the fields made when compiling, so that each
// field's reader is called directly and inlined, and the columns' addresses
// taken once, into locals that the stores of the values cannot be taken to
// change.
void ColumnsOutput::recordInertial(const Record& r, size_t row) {
    std::vector<ArrayColumn>& columns = cur_.kinds[dataRcd].columns;
    unsigned char* col[kInertialColumns];
    for (size_t i = 0; i < kInertialColumns; ++i) col[i] = columns[i].data.data();
    const RecordRow rr{r, kNoDerived};
    forEachField<fields::kInertial>([&](auto i) {
        constexpr RecordField f = fields::kInertial[i];
        if constexpr ((f.outputs & inColumns) != 0) {
            static_assert(f.type != FieldType::text, "no text among the inertial columns");
            constexpr auto read = f.read;
            constexpr double step = fixedStep(f.fracBits);
            store<f.type>(col[inertialColumn<i>()], row, read(rr), step);
        }
    });
}

void ColumnsOutput::record(const Record& r) {
    const size_t row = addRow(r.type);
    if (r.type == dataRcd) {
        recordInertial(r, row);
    } else {
        std::vector<ArrayColumn>& c = cur_.kinds[r.type].columns;
        const RecordRow rr{r, kNoDerived};
        size_t at = 0;
        for (const RecordField& f : kindSchema(r.type).fields)
            if ((f.outputs & inColumns) != 0) storeField(c[at++], row, f, f.read(rr));
    }
    if (chunkRows_ != 0 && cur_.kinds[r.type].rows >= chunkRows_) seal();
}

bool ColumnsOutput::end(const InputFile&, const FileEnd&) {
    seal();
    return true;
}

}  // namespace zarn
