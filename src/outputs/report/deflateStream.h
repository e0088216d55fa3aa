// The page's data as one zlib stream (RFC 1950), which a browser's own
// DecompressionStream("deflate") reads, and as base64 to carry it in the
// page's text. zlib compresses it as the bytes come (runs only: the data
// is delta-coded byte planes, whose redundancy is runs of one byte), in
// parts: bytes given at once (add, extend) are a part of their own where
// there are 4 KiB or more of them, else they share a part with those after
// them; each part has blocks, and codes, of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zarn {

class DeflateStream {
public:
    // With `header` false, the stream is the rest of another one, to be
    // joined to it (join): no zlib header and no check of its own.
    explicit DeflateStream(bool header = true);
    DeflateStream(DeflateStream&&) noexcept;
    DeflateStream& operator=(DeflateStream&&) noexcept;
    ~DeflateStream();

    void add(std::string_view part);
    // Room for the next n bytes, to be written in place before the stream
    // is next used.
    char* extend(size_t n);
    // Takes `rest`, made without a header from the parts that come after
    // this stream's, as the rest of this stream; rest is spent. So the two
    // halves of one stream can be made at once, on two threads.
    void join(DeflateStream&& rest);
    // The whole stream; the object is spent.
    std::string finish();
    // The whole stream as base64 (with padding); the object is spent.
    std::string finishBase64();

private:
    struct State;
    std::unique_ptr<State> z_;
};

// Appends the base64 text (with padding) of n bytes.
void appendBase64(std::string& out, const uint8_t* bytes, size_t n);

}  // namespace zarn
