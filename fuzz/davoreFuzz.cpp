// Fuzz target: decodes arbitrary bytes as one file. The first byte picks the
// run options (-d, -t, -p, -s, one of eight tolerances, and whether the
// summary is gathered too, printed as JSON or text by the input's length);
// the rest is the file's content. The same bytes then drive a comparison of
// the fast number formatting with printf.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "davore.h"
#include "numberFormat.h"
#include "summary.h"

namespace {

// The fast formatters against printf, on values taken from the input: each
// 17-byte run as an inertial payload, each 8-byte run as a double.
void compareWithPrintf(const uint8_t* data, size_t size) {
    char mine[kMaxInertialLine];
    char ref[256];
    for (size_t at = 0; at + 17 <= size; at += 17) {
        int32_t acc[3];
        int16_t quat[4];
        const double norm = decodeInertial(data + at, acc, quat);
        const size_t n = formatInertialLine(mine, acc, quat, norm);
        const int m = std::snprintf(ref, sizeof ref,
                                    "Inertial Data  acc: %8.5f %8.5f %8.5f  quat: %8.5f %8.5f %8.5f %8.5f norm: %9.6f\n",
                                    acc[0] / 65536.0, acc[1] / 65536.0, acc[2] / 65536.0, quat[0] / 16384.0,
                                    quat[1] / 16384.0, quat[2] / 16384.0, quat[3] / 16384.0, norm);
        if (n != static_cast<size_t>(m) || std::memcmp(mine, ref, n) != 0) __builtin_trap();
    }
    for (size_t at = 0; at + 8 <= size; at += 8) {
        double v;
        std::memcpy(&v, data + at, 8);
        if (!std::isfinite(v) || std::fabs(v) >= 1e9) continue;
        const int decimals = data[at] % 10, width = data[at + 1] % 17;
        char fmt[16];
        std::snprintf(fmt, sizeof fmt, "%%%d.%df", width, decimals);
        const int m = std::snprintf(ref, sizeof ref, fmt, v);
        const size_t n = static_cast<size_t>(putFixed(mine, v, decimals, width) - mine);
        if (n != static_cast<size_t>(m) || std::memcmp(mine, ref, n) != 0) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = std::fopen("/dev/null", "wb");
    static const double tolerances[8] = {0.02, 0.05, 0.0, -1.0, NAN, INFINITY, 1.0, 1e-300};
    if (size == 0 || sink == nullptr) return 0;

    resetDavoreState();
    outSetFile(sink);
    clearOutputs();
    addOutput(&textOutput);
    const uint8_t opts = data[0];
    const bool summary = (opts & 0x80) != 0;
    if (summary) {
        summarySetPrint(size % 2 ? SummaryPrint::json : SummaryPrint::text);
        addOutput(&summaryOutput);
    }
    printDataRecs = (opts & 1) ? 0xFFFF : 0;
    totalsOnly = (opts & 2) ? 0xFFFF : 0;
    pressOnly = (opts & 4) ? 0xFFFF : 0;
    sysRecOnly = (opts & 8) ? 0xFFFF : 0;
    epsilon = tolerances[(opts >> 4) & 7];

    // fmemopen does not take an empty buffer; an empty file reads the same.
    FILE* fp = size > 1 ? fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb") : std::fopen("/dev/null", "rb");
    if (fp == nullptr) return 0;
    const InputFile in{"fuzz input", nullptr, true, size - 1};
    if (davoreOpenStream(in, fp) != 0) __builtin_trap();  // memory never fails to read
    outFlush();

    // Every counted record took 18 bytes of the input.
    if (totDataRecs > (size - 1) / 18 || deletedDataRecs > totDataRecs) __builtin_trap();

    // The summary accounts for every byte: complete records, unknown bytes
    // and the cut-off record.
    if (summary) {
        const RecordingSummary& s = currentSummary();
        uint64_t bytes = s.unknownBytes + (s.incomplete ? s.incomplete->have : 0);
        for (unsigned t = 0; t < kNumRecordTypes; ++t) bytes += s.records[t] * rcdLen[t];
        if (bytes != size - 1 || s.bytes != size - 1 || s.records[dataRcd] != totDataRecs ||
            s.invalidQuaternions > s.records[dataRcd] || !summaryClean(s) != !summaryJson(s)["clean"].get<bool>())
            __builtin_trap();
    }

    compareWithPrintf(data + 1, size - 1);
    return 0;
}
