#include "outputs/columns/columns.h"

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <span>
#include <limits>
#include <new>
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

struct ColumnDef {
    const char* name;
    ColumnType type;
};

// After offset, utc_ns and time_s, which every kind has: the CSV export's
// columns of each kind, in its order. Constant tables: nothing to make when
// the program starts.
constexpr ColumnDef kHeaderColumns[] = {
    {"ver", ColumnType::u16}, {"id", ColumnType::u16}, {"rate", ColumnType::u16}, {"duration_s", ColumnType::f64}};
constexpr ColumnDef kInertialColumns[] = {
    {"sample", ColumnType::u64}, {"acc0", ColumnType::f64},  {"acc1", ColumnType::f64},
    {"acc2", ColumnType::f64},   {"quat0", ColumnType::f64}, {"quat1", ColumnType::f64},
    {"quat2", ColumnType::f64},  {"quat3", ColumnType::f64}, {"norm", ColumnType::f64},
    {"valid", ColumnType::boolean}};
constexpr ColumnDef kPressureColumns[] = {
    {"counts", ColumnType::u16}, {"volts", ColumnType::f64}, {"bar", ColumnType::f32}};
constexpr ColumnDef kIndexColumns[] = {
    {"duration_s", ColumnType::f64}, {"max_val", ColumnType::f64}, {"file", ColumnType::text}};
constexpr ColumnDef kSystemColumns[] = {
    {"batt_v", ColumnType::f64},   {"vmodem_v", ColumnType::f64},  {"ext_bar", ColumnType::f32},
    {"int_psia", ColumnType::f32}, {"temp_degc", ColumnType::f32}, {"hum_pct", ColumnType::f32}};
constexpr std::span<const ColumnDef> kValueColumns[kNumRecordTypes] = {
    kHeaderColumns, {}, kInertialColumns, kPressureColumns, kIndexColumns, kSystemColumns};

template <typename T>
void put(ArrayColumn& c, size_t row, T v) {
    std::memcpy(c.data.data() + row * sizeof(T), &v, sizeof(T));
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

int64_t utcNanoseconds(double t) {
    const double whole = std::floor(t);
    const double micros = std::nearbyint((t - whole) * 1e6);
    // Past what 64-bit nanoseconds can hold (years after 2262): no time.
    if (!(whole < 9.2e9) || !(whole > -9.2e9)) return kNoTimeNs;
    return (static_cast<int64_t>(whole) * 1000000 + static_cast<int64_t>(micros)) * 1000;
}

ColumnsOutput::ColumnsOutput(size_t chunkRows) : chunkRows_(chunkRows) {
    startChunk();
}

ColumnsOutput::~ColumnsOutput() {
    stopPrefault();
}

void ColumnsOutput::stopPrefault() {
    if (prefault_.joinable()) prefault_.join();
}

void ColumnsOutput::startChunk() {
    cur_ = ColumnChunk();
    for (unsigned t = 0; t < kNumRecordTypes; ++t) {
        std::vector<ArrayColumn>& cols = cur_.kinds[t].columns;
        cols.push_back(ArrayColumn{"offset", ColumnType::u64, {}, {}});
        cols.push_back(ArrayColumn{"utc_ns", ColumnType::i64, {}, {}});
        cols.push_back(ArrayColumn{"time_s", ColumnType::f64, {}, {}});
        for (const ColumnDef& s : kValueColumns[t]) cols.push_back(ArrayColumn{s.name, s.type, {}, {}});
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
    // another thread asks for the pages ahead of the decoder, a stretch of
    // every column at a time, in the order the decoder fills them. It only
    // maps memory and writes no value, so it never races the decoder.
    std::vector<std::pair<unsigned char*, size_t>> spans;
    for (KindColumns& k : cur_.kinds)
        for (ArrayColumn& c : k.columns)
            if (c.type != ColumnType::text && c.data.size() >= 2 * kLargePage) spans.emplace_back(c.data.data(), c.data.size());
    if (!spans.empty()) {
        prefault_ = std::thread([spans] {
            for (size_t at = 0;; at += kLargePage) {
                bool any = false;
                for (const auto& [p, n] : spans) {
                    if (at >= n) continue;
                    any = true;
                    // Whole pages only: the buffers start on a page boundary.
                    // The allocation is a whole number of large pages.
                    if (madvise(p + at, kLargePage, MADV_POPULATE_WRITE) != 0)
                        return;  // not supported here: the decoder faults the pages in itself
                }
                if (!any) return;
            }
        });
    }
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
        // written is never mapped in.
        if (chunkRows_ != 0 && in.sizeKnown)
            grow(k, std::min<size_t>(chunkRows_, static_cast<size_t>(in.size / rcdLen[t]) + 1));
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

void ColumnsOutput::record(const Record& r) {
    const size_t row = addRow(r.type);
    if (r.type == dataRcd) {
        // Most records: the columns' addresses taken once, into locals that
        // the stores of the values cannot be taken to change.
        unsigned char* col[13];
        for (size_t i = 0; i < 13; ++i) col[i] = cur_.kinds[dataRcd].columns[i].data.data();
        const Inertial& d = r.data;
        const int64_t utc = r.hasTime ? utcNanoseconds(r.time) : kNoTimeNs;
        const double time = r.hasTime ? r.time : std::numeric_limits<double>::quiet_NaN();
        const uint8_t valid = d.valid ? 1 : 0;
        std::memcpy(col[0] + row * 8, &r.offset, 8);
        std::memcpy(col[1] + row * 8, &utc, 8);
        std::memcpy(col[2] + row * 8, &time, 8);
        std::memcpy(col[3] + row * 8, &d.sample, 8);
        for (size_t i = 0; i < 3; ++i) std::memcpy(col[4 + i] + row * 8, &d.acc[i], 8);
        for (size_t j = 0; j < 4; ++j) std::memcpy(col[7 + j] + row * 8, &d.quat[j], 8);
        std::memcpy(col[11] + row * 8, &d.norm, 8);
        col[12][row] = valid;
        if (chunkRows_ != 0 && cur_.kinds[dataRcd].rows >= chunkRows_) seal();
        return;
    }
    std::vector<ArrayColumn>& c = cur_.kinds[r.type].columns;
    put(c[0], row, r.offset);
    put(c[1], row, r.hasTime ? utcNanoseconds(r.time) : kNoTimeNs);
    put(c[2], row, r.hasTime ? r.time : std::numeric_limits<double>::quiet_NaN());
    switch (r.type) {
        case fileHdrRcd:
            put(c[3], row, r.hdr.ver);
            put(c[4], row, r.hdr.id);
            put(c[5], row, r.hdr.rate);
            put(c[6], row, r.hdr.durS);
            break;
        case secMarkerRcd: break;
        case dataRcd: break;  // above
        case pressureRcd:
            put(c[3], row, r.press.counts);
            put(c[4], row, r.press.volts);
            put(c[5], row, r.press.bar);
            break;
        case indexRcd:
            put(c[3], row, r.index.durS);
            put(c[4], row, r.index.maxVal);
            c[5].texts.emplace_back(r.index.file);
            break;
        case sysRcd: {
            const SysRcd& y = r.sys;
            put(c[3], row, y.batt);
            put(c[4], row, y.vmodem);
            put(c[5], row, y.extBar);
            put(c[6], row, y.intPsia);
            put(c[7], row, y.tempC);
            put(c[8], row, y.humPct);
            break;
        }
    }
    if (chunkRows_ != 0 && cur_.kinds[r.type].rows >= chunkRows_) seal();
}

bool ColumnsOutput::end(const InputFile&, const FileEnd&) {
    seal();
    return true;
}

}  // namespace zarn
