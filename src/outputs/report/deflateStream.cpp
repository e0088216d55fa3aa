#include "outputs/report/deflateStream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>

namespace zarn {

struct DeflateStream::State {
    z_stream s{};
    ~State() { deflateEnd(&s); }
};

namespace {

// Raw deflate (the zlib header and check are written here, so that two
// halves can be joined), window and memory as zlib's defaults, runs only.
constexpr int kRawWindowBits = -15;
constexpr int kMemLevel = 8;
constexpr int kLevel = 1;
constexpr int kStrategy = Z_RLE;

void check(int status, const char* what) {
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    if (status != Z_OK && status != Z_BUF_ERROR && status != Z_STREAM_END)
        throw std::runtime_error(std::string("zlib: ") + what + " failed");
}

}  // namespace

DeflateStream::DeflateStream(bool header) : z_(std::make_unique<State>()), header_(header) {
    check(deflateInit2(&z_->s, kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel, kStrategy), "deflateInit2");
    if (header_) out_ = "\x78\x01";  // deflate with a 32 KiB window, the fastest level; FCHECK makes it a multiple of 31
}

DeflateStream::DeflateStream(DeflateStream&&) noexcept = default;
DeflateStream& DeflateStream::operator=(DeflateStream&&) noexcept = default;

DeflateStream::~DeflateStream() = default;

void DeflateStream::run(int flush) {
    z_stream& s = z_->s;
    for (;;) {
        if (free_ == 0) {
            // Room for about as much again, at least 64 KiB.
            const size_t more = std::max<size_t>(out_.size(), size_t{1} << 16);
            out_.resize(out_.size() + more);
            free_ = more;
        }
        const auto room = static_cast<uInt>(std::min<size_t>(free_, UINT_MAX));
        s.next_out = reinterpret_cast<Bytef*>(out_.data() + (out_.size() - free_));
        s.avail_out = room;
        const int status = deflate(&s, flush);
        check(status, "deflate");
        free_ -= room - s.avail_out;
        // Done once the input is taken and the compressor had room to spare
        // for what a flush writes.
        if (s.avail_in == 0 && s.avail_out != 0) return;
    }
}

void DeflateStream::add(std::string_view part) {
    if (part.empty()) return;
    if (ended_) throw std::logic_error("DeflateStream: part added after the end");
    z_stream& s = z_->s;
    length_ += part.size();
    // zlib takes at most 4 GiB at a time; a part is far smaller.
    for (size_t at = 0; at < part.size();) {
        const size_t n = std::min<size_t>(part.size() - at, UINT_MAX);
        adler_ = static_cast<uint32_t>(adler32(adler_, reinterpret_cast<const Bytef*>(part.data() + at), static_cast<uInt>(n)));
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data() + at));
        s.avail_in = static_cast<uInt>(n);
        at += n;
        // The part's last bytes end its blocks: the next part starts new ones.
        run(at == part.size() ? Z_BLOCK : Z_NO_FLUSH);
    }
}

void DeflateStream::end(bool last) {
    if (ended_) return;
    z_->s.next_in = nullptr;
    z_->s.avail_in = 0;
    run(last ? Z_FINISH : Z_SYNC_FLUSH);
    out_.resize(out_.size() - free_);
    free_ = 0;
    ended_ = true;
}

void DeflateStream::join(DeflateStream&& rest) {
    end(false);
    rest.end(true);
    out_ += rest.out_;
    adler_ = static_cast<uint32_t>(adler32_combine(adler_, rest.adler_, static_cast<z_off_t>(rest.length_)));
    length_ += rest.length_;
    rest.out_.clear();
}

std::string DeflateStream::finish() {
    end(true);
    if (header_) {
        for (int shift = 24; shift >= 0; shift -= 8) out_ += static_cast<char>((adler_ >> shift) & 0xFF);
    }
    return std::move(out_);
}

std::string DeflateStream::finishBase64() {
    const std::string bytes = finish();
    std::string out;
    appendBase64(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return out;
}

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
