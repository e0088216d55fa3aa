// The page's data as one zlib stream (RFC 1950), which a browser's own
// DecompressionStream("deflate") reads, and as base64 to carry it in the
// page's text. zlib compresses it: runs only (the data is delta-coded byte
// planes, whose redundancy is runs of one byte), each part given to add()
// in blocks of its own, so that planes of different kinds each get codes of
// their own.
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
    // Takes `rest`, made without a header from the parts that come after
    // this stream's, as the rest of this stream: this stream's blocks end
    // on a byte boundary, rest's follow, and the check covers all the
    // parts. So one stream is compressed in two halves at once.
    void join(DeflateStream&& rest);
    // The whole stream; the object is spent.
    std::string finish();
    // The whole stream as base64 (with padding); the object is spent.
    std::string finishBase64();

private:
    struct State;
    // Runs the compressor over the input given until it has taken it all
    // (and, for a flush, written all it holds).
    void run(int flush);
    // Ends the blocks: the last one marked as the last (`last`), or the
    // stream brought to a byte boundary for more to follow.
    void end(bool last);

    std::unique_ptr<State> z_;
    std::string out_;  // the bytes written, out_.size() - free_ of them
    size_t free_ = 0;
    bool header_;
    bool ended_ = false;
    uint32_t adler_ = 1;
    uint64_t length_ = 0;  // bytes added
};

// Appends the base64 text (with padding) of n bytes.
void appendBase64(std::string& out, const uint8_t* bytes, size_t n);

}  // namespace zarn
