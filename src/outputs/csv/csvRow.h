// A CSV row made from a schema table: each field written as its type says,
// the fields' readers called directly (the table is walked at compile time).
// Numbers are written in the shortest form that reads back to the value
// exactly (floats as floats), the recorder's fixed-point values from their
// integers, times as ISO 8601 UTC with microseconds, angles with six
// decimals. A missing value (NaN where the field declares NaN missing, no
// time) is an empty field; a text is quoted when it holds a comma, a quote
// or a line end, its quotes doubled.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "format/render.h"
#include "schema/schema.h"
#include "util/numberFormat.h"

namespace zarn {

// Room for the longest row of any table.
constexpr size_t kMaxCsvRow = 1024;

namespace csv {

inline char* putText(char* p, const char* s) {
    if (std::strpbrk(s, ",\"\r\n") == nullptr) {
        const size_t n = std::strlen(s);
        std::memcpy(p, s, n);
        return p + n;
    }
    *p++ = '"';
    for (; *s; ++s) {
        if (*s == '"') *p++ = '"';
        *p++ = *s;
    }
    *p++ = '"';
    return p;
}

// An angle in whole millionths of a degree (or any value in whole millionths
// of its unit), with six decimals.
inline char* putMillionthsOfDegree(char* p, double millionths) {
    const auto m = static_cast<int64_t>(millionths);
    if (m < 0) *p++ = '-';
    return putMillionths(p, m < 0 ? static_cast<uint64_t>(-m) : static_cast<uint64_t>(m));
}

template <const auto& Fields, size_t I, typename Row>
inline char* putField(char* p, const Row& row, UtcRenderer& utc) {
    constexpr const auto& f = Fields[I];
    const FieldValue v = f.read(row);
    if constexpr (f.type == FieldType::u16 || f.type == FieldType::u64 || f.type == FieldType::flag) {
        return putUnsigned(p, v.count);
    } else if constexpr (f.type == FieldType::fixed) {
        return putShortestBinaryFraction(p, v.raw, f.fracBits);
    } else if constexpr (f.type == FieldType::f32) {
        if (f.nanMissing && std::isnan(v.real32)) return p;
        return putShortest(p, v.real32);
    } else if constexpr (f.type == FieldType::f64) {
        if (f.nanMissing && std::isnan(v.real)) return p;
        return putShortest(p, v.real);
    } else if constexpr (f.type == FieldType::text) {
        return putText(p, v.text);
    } else if constexpr (f.type == FieldType::instant) {
        return std::isnan(v.real) ? p : p + utc.render(p, v.real);
    } else {
        static_assert(f.type == FieldType::angle || f.type == FieldType::millionths);
        return std::isnan(v.real) ? p : putMillionthsOfDegree(p, v.real);
    }
}

// The fields of `Fields` that CSV carries, from `p`, each after a comma but
// the very first of the row (when `first`).
template <const auto& Fields, typename Row>
inline char* putFields(char* p, const Row& row, UtcRenderer& utc, bool first = true) {
    forEachField<Fields>([&](auto i) {
        constexpr const auto& f = Fields[decltype(i)::value];
        if constexpr ((f.outputs & inCsv) != 0) {
            if (decltype(i)::value != 0 || !first) *p++ = ',';
            p = putField<Fields, decltype(i)::value>(p, row, utc);
        }
    });
    return p;
}

}  // namespace csv

}  // namespace zarn
