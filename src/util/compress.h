// Compression for data carried inside a page: a zlib stream (RFC 1950,
// deflate of RFC 1951) that a browser's own DecompressionStream("deflate")
// reads, and base64 to carry it as text. The compressor is small and fast
// rather than thorough: it finds only runs (of one byte or of a pair) and
// gives each block a Huffman code of its own, which is what delta-coded data
// split into byte planes needs.
#pragma once

#include <string>
#include <vector>

namespace zarn {

// One zlib stream of the parts one after another; each part starts new
// blocks, so parts of different kinds each get codes of their own.
std::string zlibCompress(const std::vector<std::string>& parts);
// Appends the base64 text (with padding) of bytes.
void appendBase64(std::string& out, const std::string& bytes);

}  // namespace zarn
