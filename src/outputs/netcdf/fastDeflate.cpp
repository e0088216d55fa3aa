#include "outputs/netcdf/fastDeflate.h"

#include <hdf5.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace zarn {

namespace {

// The deflate level of the variable (its filter's first value), as zlib
// numbers them; libdeflate takes the same numbers, with more above 9.
int levelOf(size_t numValues, const unsigned values[]) {
    const unsigned level = numValues > 0 ? values[0] : 6;
    return static_cast<int>(std::clamp(level, 1u, 9u));
}

// Pieces of the data tried one by one from its start: those that do not
// compress are stored as they are, in deflate's stored blocks (at most
// 65535 bytes each); the rest, from the first piece that compresses, is
// compressed by libdeflate. Data that the shuffle filter has split into
// byte planes often starts with the planes of the values' lowest bytes,
// which are noise: storing them costs a copy where compressing them would
// cost most of the time and save nothing.
constexpr size_t kPiece = 32768;
constexpr size_t kSample = 2048;  // bytes of a piece compressed to judge it
// A piece whose sample compresses to more than this share of its size is
// stored.
constexpr size_t kStoredPercent = 97;

// Whether the piece at `p` is worth compressing: judged by its first bytes.
bool compresses(libdeflate_compressor* c, const unsigned char* p, size_t len, unsigned char* scratch,
                size_t scratchSize) {
    const size_t sample = std::min(len, kSample);
    const size_t n = libdeflate_deflate_compress(c, p, sample, scratch, scratchSize);
    return n != 0 && n * 100 < sample * kStoredPercent;
}

unsigned char* putStoredBlock(unsigned char* out, const unsigned char* p, size_t len, bool final) {
    *out++ = final ? 1 : 0;  // BFINAL, BTYPE 00 (stored), then padding to the byte's end
    const auto l = static_cast<uint16_t>(len), nl = static_cast<uint16_t>(~len);
    *out++ = static_cast<unsigned char>(l & 0xFF);
    *out++ = static_cast<unsigned char>(l >> 8);
    *out++ = static_cast<unsigned char>(nl & 0xFF);
    *out++ = static_cast<unsigned char>(nl >> 8);
    if (len != 0) std::memcpy(out, p, len);
    return out + len;
}

size_t streamRoom(libdeflate_compressor* c, size_t bytes) {
    return 2 + bytes + 5 * (bytes / kPiece + 1) + libdeflate_deflate_compress_bound(c, bytes) + 4;
}

// Writes the zlib stream (RFC 1950) of `bytes` at `in` to `out`, which has
// streamRoom() bytes. Returns its length, 0 on failure.
size_t writeStream(libdeflate_compressor* c, const unsigned char* in, size_t bytes, unsigned char* out, size_t room) {
    unsigned char scratch[kSample + 1024];
    unsigned char* p = out;
    *p++ = 0x78;  // deflate, 32 KiB window
    *p++ = 0x01;  // no dictionary; the check bits
    size_t at = 0;
    while (at < bytes) {
        const size_t len = std::min(kPiece, bytes - at);
        if (compresses(c, in + at, len, scratch, sizeof scratch)) break;
        p = putStoredBlock(p, in + at, len, false);
        at += len;
    }
    if (at < bytes) {
        const size_t packed = libdeflate_deflate_compress(c, in + at, bytes - at, p, room - static_cast<size_t>(p - out) - 4);
        if (packed == 0) return 0;
        p += packed;
    } else {
        p = putStoredBlock(p, nullptr, 0, true);  // the end of the stream
    }
    const uint32_t check = libdeflate_adler32(1, in, bytes);
    for (int shift = 24; shift >= 0; shift -= 8) *p++ = static_cast<unsigned char>(check >> shift);
    return static_cast<size_t>(p - out);
}

// The chunk prepared for the call this thread is making into the library,
// if any (UsePreparedChunk). Each thread has its own, set only around its
// own calls: no output sees another's.
thread_local const PreparedChunk* preparedForThisThread = nullptr;

// A zlib stream of `bytes` at *buf, in a new buffer: the prepared one when
// the data is the prepared chunk's, byte for byte.
size_t compress(int level, size_t bytes, size_t* bufSize, void** buf) {
    const auto* in = static_cast<const unsigned char*>(*buf);
    if (const PreparedChunk* ready = preparedForThisThread;
        ready != nullptr && ready->shuffled.size() == bytes && !ready->stream.empty() &&
        std::memcmp(ready->shuffled.data(), in, bytes) == 0) {
        void* out = H5allocate_memory(ready->stream.size(), false);
        if (out == nullptr) return 0;
        std::memcpy(out, ready->stream.data(), ready->stream.size());
        H5free_memory(*buf);
        *buf = out;
        *bufSize = ready->stream.size();
        return ready->stream.size();
    }
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (c == nullptr) return 0;
    const size_t room = streamRoom(c, bytes);
    auto* out = static_cast<unsigned char*>(H5allocate_memory(room, false));
    const size_t n = out != nullptr ? writeStream(c, in, bytes, out, room) : 0;
    libdeflate_free_compressor(c);
    if (n == 0) {
        if (out != nullptr) H5free_memory(out);
        return 0;  // HDF5 then fails the write, or stores the chunk as it is
    }
    H5free_memory(*buf);
    *buf = out;
    *bufSize = room;
    return n;
}

// The size of the data is not stored beside the stream: tries room of twice
// the size until it fits, as HDF5's own filter does.
size_t decompress(size_t bytes, size_t* bufSize, void** buf) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (d == nullptr) return 0;
    size_t room = std::max(*bufSize, bytes) * 2, got = 0;
    void* out = nullptr;
    for (;;) {
        out = H5allocate_memory(room, false);
        if (out == nullptr) break;
        const libdeflate_result r = libdeflate_zlib_decompress(d, *buf, bytes, out, room, &got);
        if (r == LIBDEFLATE_SUCCESS) break;
        H5free_memory(out);
        out = nullptr;
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE || room > (size_t{1} << 40)) break;
        room *= 2;
    }
    libdeflate_free_decompressor(d);
    if (out == nullptr) return 0;
    H5free_memory(*buf);
    *buf = out;
    *bufSize = room;
    return got;
}

const H5Z_class2_t kDeflate = {
    H5Z_CLASS_T_VERS, H5Z_FILTER_DEFLATE, 1, 1, "deflate (libdeflate)", nullptr, nullptr, fastDeflateFilter,
};

}  // namespace

namespace {

// The shuffle of `values` values of N bytes: value by value, each byte to
// its plane.
template <size_t N>
void shuffle(const unsigned char* in, size_t values, unsigned char* out) {
    unsigned char* planes[N];
    for (size_t j = 0; j < N; ++j) planes[j] = out + j * values;
    for (size_t i = 0; i < values; ++i, in += N)
        for (size_t j = 0; j < N; ++j) planes[j][i] = in[j];
}

}  // namespace

void prepareChunk(const void* data, size_t bytes, size_t valueSize, int level, PreparedChunk& out) {
    const auto* in = static_cast<const unsigned char*>(data);
    out.shuffled.resize(bytes);
    unsigned char* sh = out.shuffled.data();
    // The shuffle filter's order: byte j of every value, for j = 0, 1, ...;
    // bytes past the last whole value stay at the end.
    const size_t values = valueSize > 1 ? bytes / valueSize : 0;
    if (values > 1) {
        switch (valueSize) {
            case 8: shuffle<8>(in, values, sh); break;
            case 4: shuffle<4>(in, values, sh); break;
            case 2: shuffle<2>(in, values, sh); break;
            default:
                for (size_t j = 0; j < valueSize; ++j)
                    for (size_t i = 0; i < values; ++i) sh[j * values + i] = in[i * valueSize + j];
        }
        std::memcpy(sh + values * valueSize, in + values * valueSize, bytes - values * valueSize);
    } else {
        std::memcpy(sh, in, bytes);
    }
    out.stream.clear();
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (c == nullptr) return;
    out.stream.resize(streamRoom(c, bytes));
    out.stream.resize(writeStream(c, sh, bytes, out.stream.data(), out.stream.size()));
    libdeflate_free_compressor(c);
}

UsePreparedChunk::UsePreparedChunk(const PreparedChunk* chunk) : previous_(preparedForThisThread) {
    preparedForThisThread = chunk;
}

UsePreparedChunk::~UsePreparedChunk() {
    preparedForThisThread = previous_;
}

size_t fastDeflateFilter(unsigned flags, size_t numValues, const unsigned values[], size_t bytes, size_t* bufSize,
                         void** buf) {
    if ((flags & H5Z_FLAG_REVERSE) != 0) return decompress(bytes, bufSize, buf);
    return compress(levelOf(numValues, values), bytes, bufSize, buf);
}

}  // namespace zarn

// HDF5's public H5Zregister refuses to replace the filters it predefines
// (deflate among them); the function it calls after that check, which
// replaces a filter of the same number, is exported by the library though
// not declared in its public headers. Declared weak: where a build of HDF5
// does not export it, HDF5's own deflate filter stays.
extern "C" __attribute__((weak)) herr_t H5Z_register(const H5Z_class2_t* cls);

namespace zarn {

namespace {

// Set once, by the first useFastDeflate(), and read by every output.
std::atomic<bool>& registeredFlag() {
    static std::atomic<bool> registered{false};
    return registered;
}

}  // namespace

bool useFastDeflate() {
    static std::once_flag once;
    std::call_once(once, [] {
        // HDF5 registers its own filters when first used; the filter is put in
        // place of its deflate after that.
        if (H5Z_register == nullptr || H5open() < 0 || H5Zfilter_avail(H5Z_FILTER_DEFLATE) <= 0) return;
        registeredFlag() = H5Z_register(&kDeflate) >= 0;
    });
    return registeredFlag();
}

bool fastDeflateInUse() {
    return registeredFlag();
}

}  // namespace zarn
