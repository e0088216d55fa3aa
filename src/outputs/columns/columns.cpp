#include "outputs/columns/columns.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace zarn {

namespace {

struct ColumnSpec {
    const char* name;
    ColumnType type;
};

// After offset, utc_ns and time_s, which every kind has: the CSV export's
// columns of each kind, in its order.
const std::vector<ColumnSpec> kValueColumns[kNumRecordTypes] = {
    {{"ver", ColumnType::u16}, {"id", ColumnType::u16}, {"rate", ColumnType::u16}, {"duration_s", ColumnType::f64}},
    {},
    {{"sample", ColumnType::u64},
     {"acc0", ColumnType::f64},
     {"acc1", ColumnType::f64},
     {"acc2", ColumnType::f64},
     {"quat0", ColumnType::f64},
     {"quat1", ColumnType::f64},
     {"quat2", ColumnType::f64},
     {"quat3", ColumnType::f64},
     {"norm", ColumnType::f64},
     {"valid", ColumnType::boolean}},
    {{"counts", ColumnType::u16}, {"volts", ColumnType::f64}, {"bar", ColumnType::f32}},
    {{"duration_s", ColumnType::f64}, {"max_val", ColumnType::f64}, {"file", ColumnType::text}},
    {{"batt_v", ColumnType::f64},
     {"vmodem_v", ColumnType::f64},
     {"ext_bar", ColumnType::f32},
     {"int_psia", ColumnType::f32},
     {"temp_degc", ColumnType::f32},
     {"hum_pct", ColumnType::f32}},
};

template <typename T>
void put(Column& c, size_t row, T v) {
    std::memcpy(c.data.data() + row * sizeof(T), &v, sizeof(T));
}

void grow(KindColumns& k, size_t capacity) {
    for (Column& c : k.columns) {
        if (c.type == ColumnType::text) c.texts.reserve(capacity);
        else c.data.resize(capacity * columnValueSize(c.type));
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

void ColumnsOutput::startChunk() {
    cur_ = ColumnChunk();
    for (unsigned t = 0; t < kNumRecordTypes; ++t) {
        std::vector<Column>& cols = cur_.kinds[t].columns;
        cols.push_back(Column{"offset", ColumnType::u64, {}, {}});
        cols.push_back(Column{"utc_ns", ColumnType::i64, {}, {}});
        cols.push_back(Column{"time_s", ColumnType::f64, {}, {}});
        for (const ColumnSpec& s : kValueColumns[t]) cols.push_back(Column{s.name, s.type, {}, {}});
    }
}

void ColumnsOutput::reserve(const uint64_t records[kNumRecordTypes]) {
    for (unsigned t = 0; t < kNumRecordTypes; ++t) {
        uint64_t n = records[t];
        if (chunkRows_ != 0 && n > chunkRows_) n = chunkRows_;
        if (n > cur_.kinds[t].capacity) grow(cur_.kinds[t], static_cast<size_t>(n));
    }
}

void ColumnsOutput::begin(const InputFile&) {
    ready_.clear();
    startChunk();
}

void ColumnsOutput::seal() {
    for (KindColumns& k : cur_.kinds) {
        // Exactly the rows: the arrays handed on hold nothing more.
        for (Column& c : k.columns)
            if (c.type != ColumnType::text && c.data.size() != k.rows * columnValueSize(c.type))
                c.data.resize(k.rows * columnValueSize(c.type));
        k.capacity = k.rows;
    }
    ready_.push_back(std::move(cur_));
    startChunk();
}

size_t ColumnsOutput::addRow(uint8_t type) {
    KindColumns& k = cur_.kinds[type];
    if (k.rows == k.capacity) grow(k, k.capacity < 1024 ? 1024 : k.capacity * 2);
    return k.rows++;
}

void ColumnsOutput::record(const Record& r) {
    const size_t row = addRow(r.type);
    std::vector<Column>& c = cur_.kinds[r.type].columns;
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
        case dataRcd: {
            const Inertial& d = r.data;
            put(c[3], row, d.sample);
            for (int i = 0; i < 3; ++i) put(c[4 + static_cast<size_t>(i)], row, d.acc[i]);
            for (int j = 0; j < 4; ++j) put(c[7 + static_cast<size_t>(j)], row, d.quat[j]);
            put(c[11], row, d.norm);
            put(c[12], row, static_cast<uint8_t>(d.valid ? 1 : 0));
            break;
        }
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
