#include "util/compress.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <queue>
#include <span>

namespace zarn {

namespace {

constexpr int kLitLenCodes = 286;
constexpr int kDistCodes = 30;
constexpr int kCodeLenCodes = 19;
constexpr int kMinMatch = 3, kMaxMatch = 258;
constexpr size_t kBlockSymbols = 1 << 16;  // symbols per block at most

constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLenOrder[kCodeLenCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

class BitWriter {
public:
    // Writes on after the bits acc holds (fill of them); they are kept
    // there when it goes.
    BitWriter(std::string& out, uint64_t& acc, int& fill) : out_(out), acc_(acc), fill_(fill), keptAcc_(acc), keptFill_(fill) {}
    BitWriter(const BitWriter&) = delete;
    BitWriter& operator=(const BitWriter&) = delete;
    ~BitWriter() {
        keptAcc_ = acc_;
        keptFill_ = fill_;
    }
    // The low `n` bits of v, first bit first (n at most 32).
    void put(uint32_t v, int n) {
        acc_ |= static_cast<uint64_t>(v) << fill_;
        fill_ += n;
        if (fill_ >= 32) {
            const char bytes[4] = {static_cast<char>(acc_), static_cast<char>(acc_ >> 8), static_cast<char>(acc_ >> 16),
                                   static_cast<char>(acc_ >> 24)};
            out_.append(bytes, 4);
            acc_ >>= 32;
            fill_ -= 32;
        }
    }
    void flush() {
        while (fill_ > 0) {
            out_ += static_cast<char>(acc_ & 0xFF);
            acc_ >>= 8;
            fill_ -= 8;
        }
        acc_ = 0;
        fill_ = 0;
    }

private:
    std::string& out_;
    uint64_t acc_;
    int fill_;
    uint64_t& keptAcc_;
    int& keptFill_;
};

// A prefix code: the length of each symbol's code (0: unused) and the code,
// bit-reversed, ready for BitWriter.
struct Code {
    std::vector<uint8_t> len;
    std::vector<uint16_t> bits;
};

// Code lengths of at most maxLen bits for these frequencies. At least two
// symbols get a code, so that the code is complete, as every decoder
// accepts.
std::vector<uint8_t> codeLengths(std::vector<uint32_t> freq, int maxLen) {
    const size_t n = freq.size();
    size_t used = 0;
    for (const uint32_t f : freq) used += f != 0;
    for (size_t s = 0; used < 2 && s < n; ++s) {
        if (freq[s] == 0) {
            freq[s] = 1;
            ++used;
        }
    }
    // Huffman's tree over the used symbols; depths counted per leaf.
    struct Node {
        uint64_t weight;
        int left, right;  // children, or -1 for a leaf
        int symbol;
    };
    std::vector<Node> nodes;
    using Item = std::pair<uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
    for (size_t s = 0; s < n; ++s) {
        if (freq[s] == 0) continue;
        nodes.push_back({freq[s], -1, -1, static_cast<int>(s)});
        heap.emplace(freq[s], static_cast<int>(nodes.size() - 1));
    }
    while (heap.size() > 1) {
        const auto [wa, a] = heap.top();
        heap.pop();
        const auto [wb, b] = heap.top();
        heap.pop();
        nodes.push_back({wa + wb, a, b, -1});
        heap.emplace(wa + wb, static_cast<int>(nodes.size() - 1));
    }
    std::vector<int> depth(nodes.size(), 0);
    std::vector<uint32_t> lengthCount(64, 0);
    for (size_t i = nodes.size(); i-- > 0;) {
        const Node& node = nodes[i];
        if (node.left < 0) {
            ++lengthCount[static_cast<size_t>(std::min(depth[i], 63))];
            continue;
        }
        depth[static_cast<size_t>(node.left)] = depth[static_cast<size_t>(node.right)] = depth[i] + 1;
    }
    // Lengths beyond maxLen moved up, keeping the code complete.
    for (int i = 63; i > maxLen; --i) {
        while (lengthCount[static_cast<size_t>(i)] > 0) {
            int j = i - 2;
            while (lengthCount[static_cast<size_t>(j)] == 0) --j;
            lengthCount[static_cast<size_t>(i)] -= 2;
            lengthCount[static_cast<size_t>(i - 1)] += 1;
            lengthCount[static_cast<size_t>(j + 1)] += 2;
            lengthCount[static_cast<size_t>(j)] -= 1;
        }
    }
    // The shortest codes to the most frequent symbols.
    std::vector<int> order;
    for (size_t s = 0; s < n; ++s)
        if (freq[s] != 0) order.push_back(static_cast<int>(s));
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return freq[static_cast<size_t>(a)] > freq[static_cast<size_t>(b)];
    });
    std::vector<uint8_t> len(n, 0);
    size_t at = 0;
    for (int l = 1; l <= maxLen; ++l)
        for (uint32_t k = 0; k < lengthCount[static_cast<size_t>(l)]; ++k)
            len[static_cast<size_t>(order[at++])] = static_cast<uint8_t>(l);
    return len;
}

// The canonical code of these lengths (RFC 1951, 3.2.2), bit-reversed.
Code canonical(std::vector<uint8_t> len) {
    Code c;
    c.bits.assign(len.size(), 0);
    uint16_t count[16] = {}, next[16] = {};
    for (const uint8_t l : len) ++count[l];
    count[0] = 0;
    uint16_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = static_cast<uint16_t>((code + count[bits - 1]) << 1);
        next[bits] = code;
    }
    for (size_t s = 0; s < len.size(); ++s) {
        const int l = len[s];
        if (l == 0) continue;
        uint16_t v = next[l]++, r = 0;
        for (int i = 0; i < l; ++i) {
            r = static_cast<uint16_t>((r << 1) | (v & 1));
            v = static_cast<uint16_t>(v >> 1);
        }
        c.bits[s] = r;
    }
    c.len = std::move(len);
    return c;
}

using Symbol = DeflateSymbol;

int lengthCode(int length) {  // 0 to 28
    int c = 0;
    while (c < 28 && kLenBase[c + 1] <= length) ++c;
    return c;
}

int distCode(int dist) {  // 0 to 29
    int c = 0;
    while (c < 29 && kDistBase[c + 1] <= dist) ++c;
    return c;
}

// Lookup tables of length and distance codes.
struct CodeTables {
    std::array<uint8_t, kMaxMatch + 1> len{};
    std::array<uint8_t, 512> distLow{};   // dist - 1 below 512
    std::array<uint8_t, 256> distHigh{};  // (dist - 1) >> 7 for larger ones
    CodeTables() {
        for (int l = kMinMatch; l <= kMaxMatch; ++l) len[static_cast<size_t>(l)] = static_cast<uint8_t>(lengthCode(l));
        for (int d = 1; d <= 512; ++d) distLow[static_cast<size_t>(d - 1)] = static_cast<uint8_t>(distCode(d));
        for (int h = 4; h < 256; ++h) distHigh[static_cast<size_t>(h)] = static_cast<uint8_t>(distCode((h << 7) + 1));
    }
    int dist(int d) const {
        return d <= 512 ? distLow[static_cast<size_t>(d - 1)] : distHigh[static_cast<size_t>((d - 1) >> 7)];
    }
};

void writeBlock(BitWriter& w, const Symbol* syms, size_t count, bool last, const CodeTables& t) {
    std::vector<uint32_t> litFreq(kLitLenCodes, 0), distFreq(kDistCodes, 0);
    for (const Symbol& s : std::span(syms, count)) {
        if (s.dist == 0) {
            ++litFreq[s.litLen];
        } else {
            ++litFreq[257 + static_cast<size_t>(t.len[s.litLen])];
            ++distFreq[static_cast<size_t>(t.dist(s.dist))];
        }
    }
    litFreq[256] = 1;  // the end of the block
    const Code lit = canonical(codeLengths(litFreq, 15));
    const Code dist = canonical(codeLengths(distFreq, 15));
    int hlit = kLitLenCodes, hdist = kDistCodes;
    while (hlit > 257 && lit.len[static_cast<size_t>(hlit - 1)] == 0) --hlit;
    while (hdist > 1 && dist.len[static_cast<size_t>(hdist - 1)] == 0) --hdist;

    // The code lengths of both codes, run-length coded with symbols 16-18.
    std::vector<uint8_t> lens(lit.len.begin(), lit.len.begin() + hlit);
    lens.insert(lens.end(), dist.len.begin(), dist.len.begin() + hdist);
    std::vector<std::pair<uint8_t, uint8_t>> rle;  // symbol, extra bits value
    for (size_t i = 0; i < lens.size();) {
        size_t run = 1;
        while (i + run < lens.size() && lens[i + run] == lens[i]) ++run;
        const uint8_t l = lens[i];
        if (l == 0 && run >= 3) {
            const size_t n = std::min<size_t>(run, 138);
            if (n >= 11) rle.emplace_back(18, static_cast<uint8_t>(n - 11));
            else rle.emplace_back(17, static_cast<uint8_t>(n - 3));
            i += n;
        } else if (l != 0 && run >= 4) {
            rle.emplace_back(l, 0);
            const size_t n = std::min<size_t>(run - 1, 6);
            rle.emplace_back(16, static_cast<uint8_t>(n - 3));
            i += 1 + n;
        } else {
            rle.emplace_back(l, 0);
            ++i;
        }
    }
    std::vector<uint32_t> clFreq(kCodeLenCodes, 0);
    for (const auto& [sym, extra] : rle) ++clFreq[sym];
    const Code cl = canonical(codeLengths(clFreq, 7));
    int hclen = kCodeLenCodes;
    while (hclen > 4 && cl.len[kCodeLenOrder[hclen - 1]] == 0) --hclen;

    w.put(last ? 1 : 0, 1);
    w.put(2, 2);  // dynamic Huffman codes
    w.put(static_cast<uint32_t>(hlit - 257), 5);
    w.put(static_cast<uint32_t>(hdist - 1), 5);
    w.put(static_cast<uint32_t>(hclen - 4), 4);
    for (int i = 0; i < hclen; ++i) w.put(cl.len[kCodeLenOrder[i]], 3);
    for (const auto& [sym, extra] : rle) {
        w.put(cl.bits[sym], cl.len[sym]);
        if (sym == 16) w.put(extra, 2);
        else if (sym == 17) w.put(extra, 3);
        else if (sym == 18) w.put(extra, 7);
    }
    for (const Symbol& s : std::span(syms, count)) {
        if (s.dist == 0) {
            w.put(lit.bits[s.litLen], lit.len[s.litLen]);
            continue;
        }
        const int lc = t.len[s.litLen];
        w.put(lit.bits[static_cast<size_t>(257 + lc)], lit.len[static_cast<size_t>(257 + lc)]);
        w.put(static_cast<uint32_t>(s.litLen - kLenBase[lc]), kLenExtra[lc]);
        const int dc = t.dist(s.dist);
        w.put(dist.bits[static_cast<size_t>(dc)], dist.len[static_cast<size_t>(dc)]);
        w.put(static_cast<uint32_t>(s.dist - kDistBase[dc]), kDistExtra[dc]);
    }
    w.put(lit.bits[256], lit.len[256]);
}

}  // namespace

ZlibWriter::ZlibWriter() {
    out_ += static_cast<char>(0x78);  // deflate, 32 KiB window
    out_ += static_cast<char>(0x01);  // no dictionary, fastest; the header's check bits
}

void ZlibWriter::add(const std::string& part) {
    if (part.empty()) return;
    // Only the last part's last block is marked as the last, so a part is
    // written once the next one (or the end) shows it is not the last.
    if (pending_ != nullptr) deflate(*pending_, false);
    pending_ = &part;
    const auto* d = reinterpret_cast<const uint8_t*>(part.data());
    size_t i = 0;
    while (i < part.size()) {
        // 5552 bytes at most between reductions keep b from overflowing.
        const size_t end = std::min(part.size(), i + 5552);
        for (; i < end; ++i) {
            adlerA_ += d[i];
            adlerB_ += adlerA_;
        }
        adlerA_ %= 65521;
        adlerB_ %= 65521;
    }
}

std::string ZlibWriter::finish() {
    const bool empty = pending_ == nullptr;
    if (!empty) {
        deflate(*pending_, true);
        pending_ = nullptr;
    }
    BitWriter w(out_, acc_, fill_);
    if (empty) {
        // An empty stream: one empty block of fixed codes.
        w.put(1, 1);
        w.put(1, 2);
        w.put(0, 7);
    }
    w.flush();
    const uint32_t check = (adlerB_ << 16) | adlerA_;
    for (int shift = 24; shift >= 0; shift -= 8) out_ += static_cast<char>((check >> shift) & 0xFF);
    return std::move(out_);
}

void ZlibWriter::deflate(const std::string& part, bool last) {
    static const CodeTables tables;
    BitWriter w(out_, acc_, fill_);
    if (syms_.empty()) syms_.resize(kBlockSymbols);
    std::vector<Symbol>& syms = syms_;
    const auto* d = reinterpret_cast<const uint8_t*>(part.data());
    const size_t n = part.size();
    size_t i = 0;
    while (i < n) {
        size_t count = 0;
        while (i < n && count < kBlockSymbols) {
            // Matches are runs: the byte before repeated (distance 1), or
            // the pair before (distance 2), which is what delta-coded
            // byte planes hold besides noise.
            const bool run1 = i >= 1 && i + 2 < n && d[i] == d[i - 1] && d[i + 1] == d[i] && d[i + 2] == d[i];
            const bool run2 = i >= 2 && i + 2 < n && d[i] == d[i - 2] && d[i + 1] == d[i - 1] && d[i + 2] == d[i];
            if (!run1 && !run2) {
                syms[count++] = {d[i], 0};
                ++i;
                continue;
            }
            const size_t back = run1 ? 1 : 2;
            const size_t limit = std::min<size_t>(kMaxMatch, n - i);
            size_t len = 3;
            while (len < limit && d[i + len] == d[i + len - back]) ++len;
            syms[count++] = {static_cast<uint16_t>(len), static_cast<uint16_t>(back)};
            i += len;
        }
        writeBlock(w, syms.data(), count, last && i == n, tables);
    }
}

std::string zlibCompress(const std::vector<std::string>& parts) {
    ZlibWriter z;
    for (const std::string& p : parts) z.add(p);
    return z.finish();
}

void appendBase64(std::string& out, const std::string& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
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
