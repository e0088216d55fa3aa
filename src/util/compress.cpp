#include "util/compress.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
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

// Bits written first bit first into bytes for which room was made ahead.
struct BitWriter {
    uint8_t* p;     // the next byte
    uint64_t acc;   // bits not yet written
    int fill;       // how many
    // The low `n` bits of v (n at most 32).
    void put(uint32_t v, int n) {
        acc |= static_cast<uint64_t>(v) << fill;
        fill += n;
        if (fill >= 32) {
            const auto low = static_cast<uint32_t>(acc);
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(p, &low, 4);
            } else {
                p[0] = static_cast<uint8_t>(low);
                p[1] = static_cast<uint8_t>(low >> 8);
                p[2] = static_cast<uint8_t>(low >> 16);
                p[3] = static_cast<uint8_t>(low >> 24);
            }
            p += 4;
            acc >>= 32;
            fill -= 32;
        }
    }
    // Writes the bits left, the last byte padded with zeros.
    void flushToByte() {
        while (fill > 0) {
            *p++ = static_cast<uint8_t>(acc & 0xFF);
            acc >>= 8;
            fill -= 8;
        }
    }
};

// A prefix code: the length of each symbol's code (0: unused) and the code,
// bit-reversed, ready for BitWriter.
template <size_t N>
struct Code {
    uint8_t len[N];
    uint16_t bits[N];
};

// Code lengths of at most maxLen bits for the n frequencies, into len. At
// least two symbols get a code, so that the code is complete, as every
// decoder accepts. Huffman's tree is built by taking the two lightest
// nodes, the earlier made first where weights tie (leaves in symbol order,
// then the inner nodes as made); from leaves sorted by weight and the inner
// nodes, which come in order of weight, as two queues.
void codeLengths(const uint32_t* freqIn, size_t n, int maxLen, uint8_t* len) {
    constexpr size_t kMax = kLitLenCodes;
    uint32_t freq[kMax];
    std::memcpy(freq, freqIn, n * sizeof(uint32_t));
    size_t used = 0;
    for (size_t s = 0; s < n; ++s) used += freq[s] != 0;
    for (size_t s = 0; used < 2 && s < n; ++s) {
        if (freq[s] == 0) {
            freq[s] = 1;
            ++used;
        }
    }
    // The leaves, numbered in symbol order, sorted by weight (ties by
    // number): their weight above, their number below.
    uint64_t sorted[kMax];
    size_t leaves = 0;
    for (size_t s = 0; s < n; ++s) {
        if (freq[s] == 0) continue;
        sorted[leaves] = static_cast<uint64_t>(freq[s]) << 32 | leaves;
        ++leaves;
    }
    std::sort(sorted, sorted + leaves);
    // Nodes: the leaves, then the inner ones in the order they are made.
    uint64_t weight[2 * kMax];
    int left[2 * kMax], right[2 * kMax];
    for (size_t k = 0; k < leaves; ++k) {
        weight[sorted[k] & 0xFFFFFFFF] = sorted[k] >> 32;
        left[sorted[k] & 0xFFFFFFFF] = -1;
    }
    size_t nextLeaf = 0, nextInner = leaves, made = leaves;
    const auto take = [&]() -> size_t {
        if (nextLeaf < leaves && (nextInner == made || (sorted[nextLeaf] >> 32) <= weight[nextInner]))
            return static_cast<size_t>(sorted[nextLeaf++] & 0xFFFFFFFF);
        return nextInner++;
    };
    while (made < 2 * leaves - 1) {
        const size_t a = take();
        const size_t b = take();
        weight[made] = weight[a] + weight[b];
        left[made] = static_cast<int>(a);
        right[made] = static_cast<int>(b);
        ++made;
    }
    int depth[2 * kMax];
    uint32_t lengthCount[64] = {};
    depth[made - 1] = 0;
    for (size_t i = made; i-- > 0;) {
        if (left[i] < 0) {
            ++lengthCount[std::min(depth[i], 63)];
            continue;
        }
        depth[left[i]] = depth[right[i]] = depth[i] + 1;
    }
    // Lengths beyond maxLen moved up, keeping the code complete.
    for (int i = 63; i > maxLen; --i) {
        while (lengthCount[i] > 0) {
            int j = i - 2;
            while (lengthCount[j] == 0) --j;
            lengthCount[i] -= 2;
            lengthCount[i - 1] += 1;
            lengthCount[j + 1] += 2;
            lengthCount[j] -= 1;
        }
    }
    // The shortest codes to the most frequent symbols, ties in symbol
    // order: the groups of equal weight from the heaviest, each in order.
    std::memset(len, 0, n);
    size_t symbolOf[kMax];
    for (size_t s = 0, k = 0; s < n; ++s)
        if (freq[s] != 0) symbolOf[k++] = s;
    int l = 1;
    uint32_t remaining = lengthCount[1];  // codes of length l still to give
    size_t end = leaves;
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && (sorted[start - 1] >> 32) == (sorted[end - 1] >> 32)) --start;
        for (size_t k = start; k < end; ++k) {
            while (remaining == 0) remaining = lengthCount[++l];
            len[symbolOf[sorted[k] & 0xFFFFFFFF]] = static_cast<uint8_t>(l);
            --remaining;
        }
        end = start;
    }
}

// The canonical code of these lengths (RFC 1951, 3.2.2), bit-reversed.
template <size_t N>
void canonical(Code<N>& c) {
    uint16_t count[16] = {}, next[16] = {};
    for (const uint8_t l : c.len) ++count[l];
    count[0] = 0;
    uint16_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = static_cast<uint16_t>((code + count[bits - 1]) << 1);
        next[bits] = code;
    }
    for (size_t s = 0; s < N; ++s) {
        const int l = c.len[s];
        c.bits[s] = 0;
        if (l == 0) continue;
        uint16_t v = next[l]++, r = 0;
        for (int i = 0; i < l; ++i) {
            r = static_cast<uint16_t>((r << 1) | (v & 1));
            v = static_cast<uint16_t>(v >> 1);
        }
        c.bits[s] = r;
    }
}

using Symbol = DeflateSymbol;

constexpr int lengthCode(int length) {  // 0 to 28
    int c = 0;
    while (c < 28 && kLenBase[c + 1] <= length) ++c;
    return c;
}

constexpr int distCode(int dist) {  // 0 to 29
    int c = 0;
    while (c < 29 && kDistBase[c + 1] <= dist) ++c;
    return c;
}

// Lookup tables of length and distance codes.
struct CodeTables {
    std::array<uint8_t, kMaxMatch + 1> len{};
    std::array<uint8_t, 512> distLow{};   // dist - 1 below 512
    std::array<uint8_t, 256> distHigh{};  // (dist - 1) >> 7 for larger ones
    constexpr CodeTables() {
        for (int l = kMinMatch; l <= kMaxMatch; ++l) len[static_cast<size_t>(l)] = static_cast<uint8_t>(lengthCode(l));
        for (int d = 1; d <= 512; ++d) distLow[static_cast<size_t>(d - 1)] = static_cast<uint8_t>(distCode(d));
        for (int h = 4; h < 256; ++h) distHigh[static_cast<size_t>(h)] = static_cast<uint8_t>(distCode((h << 7) + 1));
    }
    constexpr int dist(int d) const {
        return d <= 512 ? distLow[static_cast<size_t>(d - 1)] : distHigh[static_cast<size_t>((d - 1) >> 7)];
    }
};

constexpr CodeTables kTables;

// The most bytes a block of `count` symbols takes: its codes' description
// and up to 48 bits a symbol.
size_t blockBound(size_t count) {
    return 6 * count + 1024;
}

// One block of the symbols, whose frequencies are counted already (the end
// of block not among them).
void writeBlock(BitWriter& w, const Symbol* syms, size_t count, const uint32_t* litFreqIn, const uint32_t* distFreq,
                bool last) {
    uint32_t litFreq[kLitLenCodes];
    std::memcpy(litFreq, litFreqIn, sizeof litFreq);
    litFreq[256] = 1;  // the end of the block
    Code<kLitLenCodes> lit;
    Code<kDistCodes> dist;
    codeLengths(litFreq, kLitLenCodes, 15, lit.len);
    canonical(lit);
    codeLengths(distFreq, kDistCodes, 15, dist.len);
    canonical(dist);
    int hlit = kLitLenCodes, hdist = kDistCodes;
    while (hlit > 257 && lit.len[hlit - 1] == 0) --hlit;
    while (hdist > 1 && dist.len[hdist - 1] == 0) --hdist;

    // The code lengths of both codes, run-length coded with symbols 16-18.
    uint8_t lens[kLitLenCodes + kDistCodes];
    const auto nLens = static_cast<size_t>(hlit + hdist);
    std::memcpy(lens, lit.len, static_cast<size_t>(hlit));
    std::memcpy(lens + hlit, dist.len, static_cast<size_t>(hdist));
    uint8_t rleSym[kLitLenCodes + kDistCodes], rleExtra[kLitLenCodes + kDistCodes];
    size_t nRle = 0;
    for (size_t i = 0; i < nLens;) {
        size_t run = 1;
        while (i + run < nLens && lens[i + run] == lens[i]) ++run;
        const uint8_t l = lens[i];
        if (l == 0 && run >= 3) {
            const size_t n = std::min<size_t>(run, 138);
            rleSym[nRle] = n >= 11 ? 18 : 17;
            rleExtra[nRle++] = static_cast<uint8_t>(n >= 11 ? n - 11 : n - 3);
            i += n;
        } else if (l != 0 && run >= 4) {
            rleSym[nRle] = l;
            rleExtra[nRle++] = 0;
            const size_t n = std::min<size_t>(run - 1, 6);
            rleSym[nRle] = 16;
            rleExtra[nRle++] = static_cast<uint8_t>(n - 3);
            i += 1 + n;
        } else {
            rleSym[nRle] = l;
            rleExtra[nRle++] = 0;
            ++i;
        }
    }
    uint32_t clFreq[kCodeLenCodes] = {};
    for (size_t k = 0; k < nRle; ++k) ++clFreq[rleSym[k]];
    Code<kCodeLenCodes> cl;
    codeLengths(clFreq, kCodeLenCodes, 7, cl.len);
    canonical(cl);
    int hclen = kCodeLenCodes;
    while (hclen > 4 && cl.len[kCodeLenOrder[hclen - 1]] == 0) --hclen;

    w.put(last ? 1 : 0, 1);
    w.put(2, 2);  // dynamic Huffman codes
    w.put(static_cast<uint32_t>(hlit - 257), 5);
    w.put(static_cast<uint32_t>(hdist - 1), 5);
    w.put(static_cast<uint32_t>(hclen - 4), 4);
    for (int i = 0; i < hclen; ++i) w.put(cl.len[kCodeLenOrder[i]], 3);
    for (size_t k = 0; k < nRle; ++k) {
        const uint8_t sym = rleSym[k];
        w.put(cl.bits[sym], cl.len[sym]);
        if (sym == 16) w.put(rleExtra[k], 2);
        else if (sym == 17) w.put(rleExtra[k], 3);
        else if (sym == 18) w.put(rleExtra[k], 7);
    }
    // Each length with its extra bits as one code of at most 20 bits.
    uint32_t lenBits[kMaxMatch + 1];
    uint8_t lenLen[kMaxMatch + 1];
    for (int l = kMinMatch; l <= kMaxMatch; ++l) {
        const int lc = kTables.len[static_cast<size_t>(l)];
        const size_t c = static_cast<size_t>(257 + lc);
        lenBits[l] = static_cast<uint32_t>(lit.bits[c]) | static_cast<uint32_t>(l - kLenBase[lc]) << lit.len[c];
        lenLen[l] = static_cast<uint8_t>(lit.len[c] + kLenExtra[lc]);
    }
    for (size_t k = 0; k < count; ++k) {
        const Symbol& s = syms[k];
        if (s.dist == 0) {
            // Two literals in a row (as most are) as one code of at most 30
            // bits.
            if (k + 1 < count && syms[k + 1].dist == 0) {
                const uint16_t b = syms[++k].litLen;
                w.put(static_cast<uint32_t>(lit.bits[s.litLen]) | static_cast<uint32_t>(lit.bits[b]) << lit.len[s.litLen],
                      lit.len[s.litLen] + lit.len[b]);
                continue;
            }
            w.put(lit.bits[s.litLen], lit.len[s.litLen]);
            continue;
        }
        w.put(lenBits[s.litLen], lenLen[s.litLen]);
        const int dc = kTables.dist(s.dist);
        w.put(dist.bits[dc], dist.len[dc]);
        w.put(static_cast<uint32_t>(s.dist - kDistBase[dc]), kDistExtra[dc]);
    }
    w.put(lit.bits[256], lit.len[256]);
}

// Eight bytes from p (the first lowest, where the machine is little-endian,
// as the callers ask it to be).
uint64_t load8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// 0x80 in each byte where x and y are equal, 0 elsewhere.
uint64_t equalBytes(uint64_t x, uint64_t y) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    const uint64_t z = x ^ y;
    return ~(((z & kLow7) + kLow7) | z | kLow7);
}

// How far the bytes at p repeat those `back` before them, from 3 (which
// they do) up to limit.
size_t runLength(const uint8_t* p, size_t back, size_t limit) {
    size_t len = 3;
    if constexpr (std::endian::native == std::endian::little) {
        for (; len + 8 <= limit; len += 8) {
            const uint64_t diff = load8(p + len) ^ load8(p + len - back);
            if (diff != 0) return len + static_cast<size_t>(std::countr_zero(diff)) / 8;
        }
    }
    while (len < limit && p[len] == p[len - back]) ++len;
    return len;
}

}  // namespace

ZlibWriter::ZlibWriter(bool header) {
    if (!header) return;
    uint8_t* p = room(2);
    p[0] = 0x78;  // deflate, 32 KiB window
    p[1] = 0x01;  // no dictionary, fastest; the header's check bits
    wrote(p + 2);
}

void ZlibWriter::join(ZlibWriter&& rest) {
    if (pending_ != nullptr) deflate(*pending_, false);
    pending_ = nullptr;
    // An empty stored block, not the last, ends on a byte boundary.
    BitWriter w{room(16), acc_, fill_};
    w.put(0, 3);
    w.flushToByte();
    // LEN 0 and its complement.
    for (const uint8_t b : {uint8_t{0x00}, uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0xFF}}) *w.p++ = b;
    wrote(w.p);
    for (Chunk& c : rest.chunks_) chunks_.push_back(std::move(c));
    rest.chunks_.clear();
    acc_ = rest.acc_;
    fill_ = rest.fill_;
    pending_ = rest.pending_;
    rest.pending_ = nullptr;
    // The check of the parts one after another: the sums of rest's bytes
    // counted on from this writer's.
    constexpr uint64_t kMod = 65521;
    const uint64_t n = rest.length_ % kMod;
    adlerB_ = static_cast<uint32_t>((adlerB_ + rest.adlerB_ + n * adlerA_ + kMod - n) % kMod);
    adlerA_ = static_cast<uint32_t>((adlerA_ + rest.adlerA_ + kMod - 1) % kMod);
    length_ += rest.length_;
}

uint8_t* ZlibWriter::room(size_t more) {
    if (chunks_.empty() || chunks_.back().size - chunks_.back().used < more) {
        // Not filled: the pages of a chunk are taken as they are written.
        const size_t size = std::max<size_t>(more, size_t{1} << 20);
        chunks_.push_back({std::unique_ptr<uint8_t[]>(new uint8_t[size]), size, 0});
    }
    Chunk& c = chunks_.back();
    return c.bytes.get() + c.used;
}

void ZlibWriter::add(const std::string& part) {
    if (part.empty()) return;
    // Only the last part's last block is marked as the last, so a part is
    // written once the next one (or the end) shows it is not the last.
    if (pending_ != nullptr) deflate(*pending_, false);
    pending_ = &part;
    length_ += part.size();
    const auto* d = reinterpret_cast<const uint8_t*>(part.data());
    size_t i = 0;
    uint32_t a = adlerA_, b = adlerB_;
    while (i < part.size()) {
        // 5552 bytes at most between reductions keep b from overflowing;
        // eight bytes at a time come to the same sums as one at a time.
        const size_t end = std::min(part.size(), i + 5552);
        for (; i + 8 <= end; i += 8) {
            const uint32_t d0 = d[i], d1 = d[i + 1], d2 = d[i + 2], d3 = d[i + 3];
            const uint32_t d4 = d[i + 4], d5 = d[i + 5], d6 = d[i + 6], d7 = d[i + 7];
            b += 8 * a + 8 * d0 + 7 * d1 + 6 * d2 + 5 * d3 + 4 * d4 + 3 * d5 + 2 * d6 + d7;
            a += d0 + d1 + d2 + d3 + d4 + d5 + d6 + d7;
        }
        for (; i < end; ++i) {
            a += d[i];
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    adlerA_ = a;
    adlerB_ = b;
}

std::string ZlibWriter::finish() {
    end();
    size_t total = 0;
    for (const Chunk& c : chunks_) total += c.used;
    std::string out;
    out.reserve(total);
    for (const Chunk& c : chunks_) out.append(reinterpret_cast<const char*>(c.bytes.get()), c.used);
    chunks_.clear();
    return out;
}

std::string ZlibWriter::finishBase64() {
    end();
    size_t total = 0;
    for (const Chunk& c : chunks_) total += c.used;
    std::string out;
    out.reserve((total + 2) / 3 * 4);
    // Each chunk's whole groups of three bytes, the rest carried into the
    // next one's first group.
    uint8_t carry[3];
    size_t carried = 0;
    for (const Chunk& c : chunks_) {
        const uint8_t* b = c.bytes.get();
        size_t n = c.used;
        while (carried != 0 && carried < 3 && n != 0) {
            carry[carried++] = *b++;
            --n;
        }
        if (carried == 3) {
            appendBase64(out, carry, 3);
            carried = 0;
        }
        const size_t whole = n / 3 * 3;
        appendBase64(out, b, whole);
        for (size_t k = whole; k < n; ++k) carry[carried++] = b[k];
    }
    appendBase64(out, carry, carried);
    chunks_.clear();
    return out;
}

void ZlibWriter::end() {
    const bool empty = pending_ == nullptr;
    if (!empty) {
        deflate(*pending_, true);
        pending_ = nullptr;
    }
    BitWriter w{room(16), acc_, fill_};
    if (empty) {
        // An empty stream: one empty block of fixed codes.
        w.put(1, 1);
        w.put(1, 2);
        w.put(0, 7);
    }
    w.flushToByte();
    const uint32_t check = (adlerB_ << 16) | adlerA_;
    for (int shift = 24; shift >= 0; shift -= 8) *w.p++ = static_cast<uint8_t>((check >> shift) & 0xFF);
    wrote(w.p);
    acc_ = 0;
    fill_ = 0;
}

void ZlibWriter::deflate(const std::string& part, bool last) {
    if (syms_.empty()) syms_.resize(kBlockSymbols);
    Symbol* const syms = syms_.data();
    const auto* d = reinterpret_cast<const uint8_t*>(part.data());
    const size_t n = part.size();
    size_t i = 0;
    while (i < n) {
        size_t count = 0;
        uint32_t litFreq[kLitLenCodes] = {}, distFreq[kDistCodes] = {};
        // Literals found eight at a time are counted in four tables, so
        // that counting the same byte again need not wait for the count
        // before; the tables are added up below.
        uint32_t byteFreq[4][256] = {};
        while (i < n && count < kBlockSymbols) {
            // Eight positions at once where none starts a run, as most
            // in noisy planes do not.
            if (std::endian::native == std::endian::little && i >= 2 && i + 10 <= n && count + 8 <= kBlockSymbols) {
                const uint64_t here = load8(d + i), next = load8(d + i + 1), after = load8(d + i + 2);
                const uint64_t same2 = equalBytes(after, here);
                const uint64_t starts =
                    same2 & ((equalBytes(here, load8(d + i - 1)) & equalBytes(next, here)) |
                             (equalBytes(here, load8(d + i - 2)) & equalBytes(next, load8(d + i - 1))));
                const size_t literals = starts == 0 ? 8 : static_cast<size_t>(std::countr_zero(starts)) / 8;
                for (size_t k = 0; k < literals; ++k) {
                    syms[count + k] = {d[i + k], 0};
                    ++byteFreq[k & 3][d[i + k]];
                }
                count += literals;
                i += literals;
                if (literals == 8) continue;
            }
            // Matches are runs: the byte before repeated (distance 1), or
            // the pair before (distance 2), which is what delta-coded
            // byte planes hold besides noise.
            const bool run1 = i >= 1 && i + 2 < n && d[i] == d[i - 1] && d[i + 1] == d[i] && d[i + 2] == d[i];
            const bool run2 = i >= 2 && i + 2 < n && d[i] == d[i - 2] && d[i + 1] == d[i - 1] && d[i + 2] == d[i];
            if (!run1 && !run2) {
                syms[count++] = {d[i], 0};
                ++litFreq[d[i]];
                ++i;
                continue;
            }
            const size_t back = run1 ? 1 : 2;
            const size_t len = runLength(d + i, back, std::min<size_t>(kMaxMatch, n - i));
            syms[count++] = {static_cast<uint16_t>(len), static_cast<uint16_t>(back)};
            ++litFreq[257 + static_cast<size_t>(kTables.len[len])];
            ++distFreq[static_cast<size_t>(kTables.dist(static_cast<int>(back)))];
            i += len;
        }
        for (size_t b = 0; b < 256; ++b) litFreq[b] += byteFreq[0][b] + byteFreq[1][b] + byteFreq[2][b] + byteFreq[3][b];
        BitWriter w{room(blockBound(count)), acc_, fill_};
        writeBlock(w, syms, count, litFreq, distFreq, last && i == n);
        wrote(w.p);
        acc_ = w.acc;
        fill_ = w.fill;
    }
}

std::string zlibCompress(const std::vector<std::string>& parts) {
    ZlibWriter z;
    for (const std::string& p : parts) z.add(p);
    return z.finish();
}

void appendBase64(std::string& out, const std::string& bytes) {
    appendBase64(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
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
