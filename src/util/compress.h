// Compression for data carried inside a page: a zlib stream (RFC 1950,
// deflate of RFC 1951) that a browser's own DecompressionStream("deflate")
// reads, and base64 to carry it as text. The compressor is small and fast
// rather than thorough: it finds only runs (of one byte or of a pair) and
// gives each block a Huffman code of its own, which is what delta-coded data
// split into byte planes needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zarn {

// A literal (dist 0) or a match, as a block will send it.
struct DeflateSymbol {
    uint16_t litLen;  // 0-255 a literal; otherwise the match length
    uint16_t dist;    // 0 for a literal
};

// One zlib stream written a part at a time, so that parts can be
// compressed while later ones are still being made. Each part starts new
// blocks, so parts of different kinds each get codes of their own. A part
// given to add() must stay unchanged and in place until the next non-empty
// one is added or finish() is called (for a writer joined to another, until
// that one finishes).
class ZlibWriter {
public:
    // With `header` false, the writer makes the rest of another writer's
    // stream, to be joined to it (join): no zlib header, its blocks start
    // on a byte boundary.
    explicit ZlibWriter(bool header = true);
    void add(const std::string& part);
    // Takes `rest`, made without a header from the parts that come after
    // this writer's, as the rest of this stream: this writer's blocks are
    // closed on a byte boundary (an empty stored block), rest's follow,
    // and the check covers all the parts. So one stream is compressed in
    // two halves at once, on two threads.
    void join(ZlibWriter&& rest);
    // The whole stream; the writer is spent.
    std::string finish();
    // The whole stream as base64 (with padding), made from the chunks
    // without the stream itself in between; the writer is spent.
    std::string finishBase64();

private:
    void end();
    void deflate(const std::string& part, bool last);
    // Makes room for `more` bytes after the ones written, and gives it; the
    // bytes written there are told with wrote().
    uint8_t* room(size_t more);
    void wrote(const uint8_t* end) { chunks_.back().used = static_cast<size_t>(end - chunks_.back().bytes.get()); }

    // The stream is written in chunks, each of whole blocks, none of them
    // filled ahead: memory is taken only as it is written.
    struct Chunk {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0, used = 0;
    };
    std::vector<Chunk> chunks_;
    uint64_t acc_ = 0;  // bits not yet in the chunks
    int fill_ = 0;
    const std::string* pending_ = nullptr;  // the latest non-empty part, not yet written
    uint32_t adlerA_ = 1, adlerB_ = 0;
    uint64_t length_ = 0;  // bytes added
    std::vector<DeflateSymbol> syms_;
};

// One zlib stream of the parts one after another; each part starts new
// blocks, so parts of different kinds each get codes of their own.
std::string zlibCompress(const std::vector<std::string>& parts);
// Appends the base64 text (with padding) of bytes.
void appendBase64(std::string& out, const std::string& bytes);
void appendBase64(std::string& out, const uint8_t* bytes, size_t n);

}  // namespace zarn
