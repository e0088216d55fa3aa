// Writes the hand-made seeds of the fuzz corpus: one small input per record
// type and per kind of damage. The first byte of each is the option byte of
// the fuzz target (bit 0 -d, 1 -t, 2 -p, 3 -s, bits 4-6 the tolerance).
//
//   makeSeeds DIR
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "recordWriter.h"

using zarnbuild::Bytes;

namespace {

// Each builder returns one record encoded by the writer with fixed arguments, so the corpus comes
// out byte for byte the same on every run; the defaulted parameters let a seed vary one value and
// keep the rest.
Bytes hdr() {
    return zarnbuild::fileHdr(1, 42, 100, 1600000000, 250, 3723004);
}
Bytes mark() {
    return zarnbuild::secMarker(1600000001);
}
// Only the four quaternion values can be chosen; the three acceleration arguments are always the
// same.
Bytes data(int q0 = 0x4000, int q1 = 0, int q2 = 0, int q3 = 0) {
    return zarnbuild::inertial(1 << 16, -(1 << 15), 1 << 14, q0, q1, q2, q3);
}
Bytes press(unsigned counts = 32768) {
    return zarnbuild::pressure(counts);
}
Bytes index(uint32_t t = 1600000000, unsigned ms = 0, uint32_t dur = 60000, uint32_t maxRaw = 0x18000,
            const std::string& name = "AB1") {
    return zarnbuild::indexRecord(t, ms, dur, maxRaw, name);
}
Bytes sys(unsigned w = 0x8000) {
    return zarnbuild::systemRecord(1600000000, 0x4E20, 0x6666, w, 0x3333, 0x4CCD, w);
}
// The option byte that leads every seed; for example 0x41 sets bit 0 (-d) and puts 4 in bits 4-6
// as the tolerance, 0x0E sets -t, -p and -s, and 0x04 sets -p alone.
Bytes opts(unsigned byte) {
    return Bytes(1, static_cast<char>(byte));
}

}  // namespace

// Exits with 2 on wrong usage, 1 on the first file that cannot be written, and 0 once every seed
// is written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: makeSeeds DIR\n");
        return 2;
    }
    // The name of each seed is its file name in DIR. The index seed's second record passes the
    // largest value of each argument and a sixteen-letter name. In the shifted seed, substr(6)
    // drops the first six bytes of a system record, so the input begins inside a record. In the
    // last seed the NUL is added as a std::string: inside the literal, the concatenation would
    // stop at it and drop the NUL and the "x".
    const std::vector<std::pair<std::string, Bytes>> seeds = {
        {"header", opts(0x00) + hdr()},
        {"marker", opts(0x00) + mark()},
        {"inertial-detailed", opts(0x01) + data(0x2000, 0x2000, 0x2000, 0x2000)},
        {"inertial-deleted", opts(0x01) + data() + data(0) + data(-32768)},
        {"pressure", opts(0x00) + press() + press(0) + press(65535)},
        {"index", opts(0x00) + index() + index(0xFFFFFFFFu, 65535, 0xFFFFFFFFu, 0xFFFFFFFFu, "ABCDEFGHIJKLMNOP")},
        {"system", opts(0x00) + sys() + sys(0)},
        {"mixed-default", opts(0x00) + hdr() + mark() + data() + data() + press() + index() + sys() + data()},
        {"mixed-detailed-nan", opts(0x41) + hdr() + mark() + data() + press() + index() + sys() + data(0)},
        {"mixed-filters", opts(0x0E) + hdr() + mark() + data() + press() + index() + sys()},
        {"cut-index", opts(0x00) + data() + index().substr(0, 20)},
        {"cut-inertial", opts(0x01) + data().substr(0, 9)},
        {"unknown-bytes", opts(0x00) + "\x06\x07\x80\xFF\x99"},
        {"shifted", opts(0x00) + sys(0x9999).substr(6) + mark() + data()},
        {"index-hostile-name", opts(0x04) + index(0, 0, 0, 0, "\x1B]0;t\x07\\\x7F\x80\xFF\x9B" + std::string(1, '\0') + "x")},
    };
    for (const auto& [name, bytes] : seeds) {
        // DIR must already exist; "wb" replaces a seed that is already there.
        const std::string path = std::string(argv[1]) + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        // A short write counts as a failure, like a failed open or close.
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
