#include "outputs/report/deflateStream.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include <zlib.h>

namespace zarn {

// zlib's raw deflate: the zlib header and check are written here, so that
// two halves can be joined.
struct DeflateStream::State {
    z_stream s{};
    bool header;
    bool ended = false;
    std::string out;  // the bytes written, out.size() - free of them
    size_t free = 0;
    std::string part;  // the part being gathered
    uint32_t adler = 1;
    uint64_t length = 0;  // bytes added
    int level;            // zlib's level for the part at hand

    explicit State(bool withHeader, int startLevel) : header(withHeader), level(startLevel) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { deflateEnd(&s); }
    // Runs the compressor over the input given until it has taken it all
    // and, for a flush, written all it holds.
    // Points zlib's output at the free room, made larger when there is
    // none; returns its size.
    uInt makeRoom();
    void run(int flush);
    // Compresses the part gathered, in blocks of its own.
    void compressPart();
    // Compresses what comes next at zlib's level `to` (0: stored).
    void setLevel(int to);
    // Ends the blocks: the last one marked as the last (`last`), or the
    // stream brought to a byte boundary for more to follow.
    void end(bool last);
};

namespace {

// Bytes given at once make a part of their own from this many.
constexpr size_t kSmallPart = 4096;
// Runs only (distance 1), window and memory as zlib's defaults.
constexpr int kRawWindowBits = -15;
constexpr int kMemLevel = 8;
constexpr int kLevel = 1;
constexpr int kStrategy = Z_RLE;
// A part whose bytes are spread this evenly (bits of entropy a byte, from
// its histogram) is stored rather than compressed: its codes would save a
// few percent of it at most, for most of the time compressing takes.
constexpr double kStoredEntropy = 7.5;

// The entropy, in bits a byte, of every fourth byte of p.
double sampledEntropy(const std::string& p) {
    uint32_t count[256] = {};
    uint32_t n = 0;
    for (size_t i = 0; i < p.size(); i += 4, ++n) ++count[static_cast<unsigned char>(p[i])];
    double bits = 0;
    for (const uint32_t k : count)
        if (k != 0) bits -= k * std::log2(static_cast<double>(k) / n);
    return n != 0 ? bits / n : 0.0;
}

// Writes the check of a zlib stream, big-endian.
void appendCheck(std::string& out, uint32_t adler) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xFF);
}

void check(int status, const char* what) {
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    if (status != Z_OK && status != Z_BUF_ERROR && status != Z_STREAM_END)
        throw std::runtime_error(std::string("zlib: ") + what + " failed");
}

}  // namespace

uInt DeflateStream::State::makeRoom() {
    if (free == 0) {
        // Room for about as much again, at least 64 KiB.
        const size_t more = std::max<size_t>(out.size(), size_t{1} << 16);
        out.resize(out.size() + more);
        free = more;
    }
    const auto room = static_cast<uInt>(std::min<size_t>(free, UINT_MAX));
    s.next_out = reinterpret_cast<Bytef*>(out.data() + (out.size() - free));
    s.avail_out = room;
    return room;
}

void DeflateStream::State::run(int flush) {
    for (;;) {
        const uInt room = makeRoom();
        check(deflate(&s, flush), "deflate");
        free -= room - s.avail_out;
        if (s.avail_in == 0 && s.avail_out != 0) return;
    }
}

void DeflateStream::State::setLevel(int to) {
    if (to == level) return;
    // zlib ends the blocks of the bytes before at the level they were
    // taken at, which may need room.
    for (;;) {
        const uInt room = makeRoom();
        const int status = deflateParams(&s, to, kStrategy);
        free -= room - s.avail_out;
        if (status == Z_BUF_ERROR && s.avail_out == 0) continue;
        check(status == Z_BUF_ERROR ? Z_STREAM_ERROR : status, "deflateParams");
        break;
    }
    level = to;
}

void DeflateStream::State::compressPart() {
    if (part.empty()) return;
    if (ended) throw std::logic_error("DeflateStream: bytes added after the end");
    length += part.size();
    setLevel(part.size() >= kSmallPart && sampledEntropy(part) >= kStoredEntropy ? 0 : kLevel);
    // zlib takes at most 4 GiB at a time.
    for (size_t at = 0; at < part.size();) {
        const size_t n = std::min<size_t>(part.size() - at, UINT_MAX);
        auto* bytes = reinterpret_cast<Bytef*>(part.data() + at);
        adler = static_cast<uint32_t>(adler32(adler, bytes, static_cast<uInt>(n)));
        s.next_in = bytes;
        s.avail_in = static_cast<uInt>(n);
        at += n;
        // The part's last bytes end its blocks: the next part starts new ones.
        run(at == part.size() ? Z_BLOCK : Z_NO_FLUSH);
    }
    part.clear();
}

void DeflateStream::State::end(bool last) {
    compressPart();
    if (ended) return;
    s.next_in = nullptr;
    s.avail_in = 0;
    run(last ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(out.size() - free);
    free = 0;
    ended = true;
}

DeflateStream::DeflateStream(bool header) : z_(std::make_unique<State>(header, kLevel)) {
    check(deflateInit2(&z_->s, kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel, kStrategy), "deflateInit2");
    if (header) z_->out = "\x78\x01";  // deflate, a 32 KiB window, the fastest level; a multiple of 31
}

void DeflateStream::add(std::string_view part) {
    if (!part.empty()) std::memcpy(extend(part.size()), part.data(), part.size());
}

char* DeflateStream::extend(size_t n) {
    State& z = *z_;
    if (z.part.size() >= kSmallPart || n >= kSmallPart) z.compressPart();
    const size_t at = z.part.size();
    z.part.resize(at + n);
    return z.part.data() + at;
}

void DeflateStream::join(DeflateStream&& rest) {
    State& z = *z_;
    State& r = *rest.z_;
    z.end(false);
    r.end(true);
    z.out += r.out;
    z.adler = static_cast<uint32_t>(adler32_combine(z.adler, r.adler, static_cast<z_off_t>(r.length)));
    z.length += r.length;
    rest.z_.reset();
}

std::string DeflateStream::finish() {
    State& z = *z_;
    z.end(true);
    std::string out = std::move(z.out);
    if (z.header) appendCheck(out, z.adler);
    z_.reset();
    return out;
}

std::string DeflateStream::finishBase64() {
    const std::string bytes = finish();
    std::string out;
    appendBase64(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return out;
}

DeflateStream::DeflateStream(DeflateStream&&) noexcept = default;
DeflateStream& DeflateStream::operator=(DeflateStream&&) noexcept = default;
DeflateStream::~DeflateStream() = default;

void appendBase64(std::string& out, const uint8_t* b, size_t n) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const size_t at = out.size();
    out.resize(at + (n + 2) / 3 * 4);
    char* o = out.data() + at;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = static_cast<uint32_t>(b[i]) << 16 | static_cast<uint32_t>(b[i + 1]) << 8 | b[i + 2];
        *o++ = kDigits[v >> 18];
        *o++ = kDigits[(v >> 12) & 63];
        *o++ = kDigits[(v >> 6) & 63];
        *o++ = kDigits[v & 63];
    }
    if (i < n) {
        const uint32_t v = static_cast<uint32_t>(b[i]) << 16 | (i + 1 < n ? static_cast<uint32_t>(b[i + 1]) << 8 : 0);
        *o++ = kDigits[v >> 18];
        *o++ = kDigits[(v >> 12) & 63];
        *o++ = i + 1 < n ? kDigits[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
}

}  // namespace zarn
