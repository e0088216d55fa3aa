// Fuzz target: decodes arbitrary bytes as one file. The first byte picks the
// run options (-d, -t, -p, -s and one of eight tolerances); the rest is the
// file's content.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "davore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = std::fopen("/dev/null", "wb");
    static const double tolerances[8] = {0.02, 0.05, 0.0, -1.0, NAN, INFINITY, 1.0, 1e-300};
    if (size == 0 || sink == nullptr) return 0;

    resetDavoreState();
    outSetFile(sink);
    const uint8_t opts = data[0];
    printDataRecs = (opts & 1) ? 0xFFFF : 0;
    totalsOnly = (opts & 2) ? 0xFFFF : 0;
    pressOnly = (opts & 4) ? 0xFFFF : 0;
    sysRecOnly = (opts & 8) ? 0xFFFF : 0;
    epsilon = tolerances[(opts >> 4) & 7];

    // fmemopen does not take an empty buffer; an empty file reads the same.
    FILE* fp = size > 1 ? fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb") : std::fopen("/dev/null", "rb");
    if (fp == nullptr) return 0;
    if (davoreStream("fuzz input", fp) != 0) __builtin_trap();  // memory never fails to read
    outFlush();

    // Every counted record took 18 bytes of the input.
    if (totDataRecs > (size - 1) / 18 || deletedDataRecs > totDataRecs) __builtin_trap();
    return 0;
}
