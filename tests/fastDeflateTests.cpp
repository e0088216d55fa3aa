// The NetCDF module's deflate filter: every stream it writes is a standard
// zlib stream that zlib itself inflates to the bytes given, and the filter
// reads back what it wrote; for data that compresses and data that does
// not, in every order, at the sizes around its pieces.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "outputs/netcdf/fastDeflate.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Shape {
    const char* name;
    // The content of byte i of n.
    unsigned char (*byte)(size_t i, size_t n, std::mt19937& noise);
};

const Shape kShapes[] = {
    {"Zeros", [](size_t, size_t, std::mt19937&) -> unsigned char { return 0; }},
    {"Noise", [](size_t, size_t, std::mt19937& r) -> unsigned char { return static_cast<unsigned char>(r()); }},
    {"NoiseThenZeros",
     [](size_t i, size_t n, std::mt19937& r) -> unsigned char { return i < n * 3 / 4 ? static_cast<unsigned char>(r()) : 0; }},
    {"ZerosThenNoise",
     [](size_t i, size_t n, std::mt19937& r) -> unsigned char { return i < n / 2 ? 0 : static_cast<unsigned char>(r()); }},
    // Byte planes of slowly growing 32-bit numbers, as the shuffle filter
    // lays them out: two planes of noise, then two that compress.
    {"ShuffledCounts",
     [](size_t i, size_t n, std::mt19937& r) -> unsigned char {
         const size_t plane = i / (n / 4 + 1);
         return plane < 2 ? static_cast<unsigned char>(r()) : static_cast<unsigned char>(i / 4096);
     }},
};

Bytes make(const Shape& s, size_t n) {
    std::mt19937 noise(static_cast<unsigned>(n));
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = s.byte(i, n, noise);
    return b;
}

// Runs the filter on a copy of `in` in a buffer of HDF5's; returns the result.
Bytes filter(const Bytes& in, unsigned flags) {
    size_t size = std::max<size_t>(in.size(), 1);
    void* buf = H5allocate_memory(size, false);
    if (!in.empty()) std::memcpy(buf, in.data(), in.size());
    const unsigned level = 1;
    const size_t n = zarn::fastDeflateFilter(flags, 1, &level, in.size(), &size, &buf);
    EXPECT_NE(n, 0u);
    EXPECT_LE(n, size);
    Bytes out(static_cast<unsigned char*>(buf), static_cast<unsigned char*>(buf) + n);
    H5free_memory(buf);
    return out;
}

Bytes inflateWithZlib(const Bytes& stream, size_t expected) {
    Bytes out(expected + 16);
    uLongf got = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &got, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    out.resize(got);
    return out;
}

class FastDeflate : public testing::TestWithParam<std::tuple<Shape, size_t>> {};

TEST_P(FastDeflate, ZlibReadsWhatItWrites) {
    const auto& [shape, n] = GetParam();
    const Bytes data = make(shape, n);
    const Bytes stream = filter(data, 0);
    EXPECT_EQ(inflateWithZlib(stream, n), data);
    EXPECT_EQ(filter(stream, H5Z_FLAG_REVERSE), data);
    // Noise costs at most the stored blocks' few bytes of framing.
    EXPECT_LE(stream.size(), n + n / 6000 + 16);
}

INSTANTIATE_TEST_SUITE_P(
    Data, FastDeflate,
    testing::Combine(testing::ValuesIn(kShapes),
                     // Around the pieces of 32768 bytes the filter judges.
                     testing::Values(size_t{1}, size_t{2048}, size_t{32767}, size_t{32768}, size_t{32769},
                                     size_t{65536 * 8 + 3})),
    [](const testing::TestParamInfo<std::tuple<Shape, size_t>>& p) {
        return std::string(std::get<0>(p.param).name) + "_" + std::to_string(std::get<1>(p.param));
    });

}  // namespace
