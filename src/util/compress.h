// Compression for data carried inside a page: a zlib stream (RFC 1950,
// deflate of RFC 1951) that a browser's own DecompressionStream("deflate")
// reads, and base64 to carry it as text. The compressor is small and fast
// rather than thorough: greedy matching on one hash probe, and a Huffman
// code of its own for each block, which is what data split into byte planes
// needs.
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
