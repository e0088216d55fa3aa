// Fuzz target: decodes arbitrary bytes as one file. The first byte picks the
// run options (-d, -t, -p, -s, one of eight tolerances, and whether the
// summary is gathered and printed too, as JSON or text by the input's length);
// the rest is the file's content. Whatever the input, the text printed holds
// only printable ASCII and line ends: nothing from a file reaches the terminal
// as a control byte. The same content is decoded again fed in pieces (their
// sizes taken from the content itself) and with the inertial records only
// counted: every way gives the same records and counts; and decoded in
// chunks on several threads, which gives the same records, text and summary. The same bytes then
// drive a comparison of the fast number formatting with printf, and of the
// shortest writers with the standard library's. With the summary and one
// of the first two tolerances (a quarter of the inputs with the summary:
// gathering costs much where times jump far), the review page's series are
// gathered as well: every timed inertial record lands in the acceleration's
// buckets and in the norm's or the invalid ones', every bucket's smallest
// value is at most its largest.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/dives.h"
#include "decode/chunks.h"
#include "decode/decoder.h"
#include "eventLog.h"
#include "outputs/report/page.h"
#include "outputs/summary/summary.h"
#include "outputs/text/textOutput.h"
#include "util/numberFormat.h"
#include "util/writer.h"

using namespace zarn;

namespace {

// The fast formatters against printf, on values taken from the input: each
// 17-byte run as an inertial payload, each 8-byte run as a double.
void compareWithPrintf(const uint8_t* data, size_t size) {
    char mine[kMaxInertialLine];
    char ref[256];
    for (size_t at = 0; at + 17 <= size; at += 17) {
        int32_t acc[3];
        int16_t quat[4];
        const double norm = decodeInertial(data + at, acc, quat);
        const size_t n = formatInertialLine(mine, acc, quat, norm);
        const int m = std::snprintf(ref, sizeof ref,
                                    "Inertial Data  acc: %8.5f %8.5f %8.5f  quat: %8.5f %8.5f %8.5f %8.5f norm: %9.6f\n",
                                    acc[0] / 65536.0, acc[1] / 65536.0, acc[2] / 65536.0, quat[0] / 16384.0,
                                    quat[1] / 16384.0, quat[2] / 16384.0, quat[3] / 16384.0, norm);
        if (n != static_cast<size_t>(m) || std::memcmp(mine, ref, n) != 0) __builtin_trap();
    }
    for (size_t at = 0; at + 8 <= size; at += 8) {
        double v;
        std::memcpy(&v, data + at, 8);
        if (!std::isfinite(v) || std::fabs(v) >= 1e9) continue;
        const int decimals = data[at] % 10, width = data[at + 1] % 17;
        char fmt[16];
        std::snprintf(fmt, sizeof fmt, "%%%d.%df", width, decimals);
        const int m = std::snprintf(ref, sizeof ref, fmt, v);
        const size_t n = static_cast<size_t>(putFixed(mine, v, decimals, width) - mine);
        if (n != static_cast<size_t>(m) || std::memcmp(mine, ref, n) != 0) __builtin_trap();
    }
}

// Every 16-byte run as an index file name: its rendering is printable ASCII
// and undoes to the bytes up to the first zero.
void checkNames(const uint8_t* data, size_t size) {
    for (size_t at = 0; at + 16 <= size; at += 16) {
        char text[kMaxNameText + 1];
        const size_t n = renderName(data + at, text);
        std::string back;
        for (size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c < 0x20 || c > 0x7E) __builtin_trap();
            if (c != '\\') {
                back += static_cast<char>(c);
            } else if (text[i + 1] == '\\') {
                back += '\\';
                ++i;
            } else {
                back += static_cast<char>(std::stoi(std::string(text + i + 2, 2), nullptr, 16));
                i += 3;
            }
        }
        const size_t len = strnlen(reinterpret_cast<const char*>(data + at), 16);
        if (back != std::string(reinterpret_cast<const char*>(data + at), len)) __builtin_trap();
    }
}

// Every 4-byte run as a fixed-point value of 0 to 16 fraction bits: the
// fast writer gives the shortest text of the value, as the standard
// library's writer does.
void compareShortest(const uint8_t* data, size_t size) {
    char mine[kMaxShortest], ref[kMaxShortest];
    for (size_t at = 0; at + 4 <= size; at += 4) {
        int32_t raw;
        std::memcpy(&raw, data + at, 4);
        const int fracBits = static_cast<int>(data[at] % 17);
        const size_t n = static_cast<size_t>(putShortestBinaryFraction(mine, raw, fracBits) - mine);
        const size_t m = static_cast<size_t>(putShortest(ref, std::ldexp(static_cast<double>(raw), -fracBits)) - ref);
        if (n != m || std::memcmp(mine, ref, n) != 0) __builtin_trap();
    }
}

// Decodes the content whole, in pieces whose sizes come from the content,
// and with inertial records only counted: the records handed on are the same.
void compareFeeds(const uint8_t* data, size_t size, double epsilon) {
    const InputFile in{"fuzz input", nullptr, true, size};
    auto decode = [&](InertialNeed need, bool pieces, bool withFull) {
        Decoder d(DecodeOptions{epsilon});
        EventLog log(need);
        EventLog full(InertialNeed::records);
        d.addSink(log);
        if (withFull) d.addSink(full);
        d.begin(in);
        if (!pieces) {
            d.feed(data, size);
        } else {
            // Piece sizes 0 to 40 from the content. An empty piece is fed
            // as such (a stream may hand over nothing) and followed by one
            // byte, so that content made only of zeros still moves on.
            for (size_t at = 0, i = 0; at < size; ++i) {
                size_t n = data[i % size] % 41u;
                if (n == 0) {
                    d.feed(data + at, 0);
                    n = 1;
                }
                n = std::min(size - at, n);
                d.feed(data + at, n);
                at += n;
            }
        }
        d.finish();
        return log;
    };
    const EventLog whole = decode(InertialNeed::records, false, false);
    const EventLog split = decode(InertialNeed::records, true, false);
    const EventLog counted = decode(InertialNeed::count, false, false);
    const EventLog countedSplit = decode(InertialNeed::count, true, false);
    const EventLog countedBeside = decode(InertialNeed::count, true, true);
    if (whole.text != split.text || counted.text != countedSplit.text) __builtin_trap();
    for (const EventLog* other : {&counted, &countedBeside}) {
        for (unsigned t = 0; t < kNumRecordTypes; ++t)
            if (other->records[t] != whole.records[t]) __builtin_trap();
        if (other->unknownBytes != whole.unknownBytes || other->cutOffs != whole.cutOffs) __builtin_trap();
    }
}

// Decodes the content in order and in chunks on several threads (their
// number and size from the content): every record's fields, the text
// output of the run's mode and, when asked, the summary are the same.
void compareChunked(const uint8_t* data, size_t size, double epsilon, const RunOptions& mode, bool summary) {
    auto decode = [&](unsigned threads, size_t chunk) {
        DecodeOptions o{epsilon};
        o.threads = threads;
        o.chunkBytes = chunk;
        Decoder d(o);
        std::string bytes;
        Writer out;
        out.setMemory(&bytes);
        EventLog log(InertialNeed::records);
        TextOutput text(mode, out);
        DiveAnalysis dives{DiveOptions{}};
        SummaryOutput summaryOutput(epsilon, size % 2 ? SummaryPrint::json : SummaryPrint::text, &out);
        summaryOutput.takeDives(&dives);
        d.addSink(log);
        d.addSink(text);
        if (summary) {
            d.addSink(dives);
            d.addSink(summaryOutput);
        }
        const InputFile in{"fuzz input", nullptr, true, size};
        if (threads == 1) {
            d.begin(in);
            d.feed(data, size);
            d.finish();
        } else if (decodeBufferInChunks(d, in, data, size) == kNotChunked) {
            __builtin_trap();
        }
        out.flush();
        return log.text + bytes;
    };
    if (size < 2) return;
    const size_t chunk = std::min<size_t>(1 + data[size / 2] % 97u, size - 1);
    if (decode(1, 0) != decode(2 + static_cast<unsigned>(size % 3), chunk)) __builtin_trap();
}

// The review page's series, gathered as the page's output gathers them.
class PageGather : public Sink {
public:
    InertialNeed inertialNeed() const override { return InertialNeed::records; }
    void begin(const InputFile&) override { pageSeriesReset(series); }
    void record(const Record& r) override { pageSeriesAdd(series, r); }
    bool end(const InputFile&, const FileEnd&) override {
        pageSeriesFinish(series);
        return true;
    }
    PageSeries series;
};

void checkBuckets(const TimeBuckets& b) {
    if (b.points == 0) return;
    if (b.lo > b.hi || b.hi - b.lo >= static_cast<int64_t>(b.counts.size())) __builtin_trap();
    uint64_t points = 0;
    for (int64_t k = b.lo; k <= b.hi; ++k) {
        const auto s = static_cast<size_t>(k - b.first);
        points += b.counts[s];
        if (b.counts[s] == 0) continue;
        for (size_t j = 0; j < b.values; ++j)
            if (!(b.mins[s * b.values + j] <= b.maxs[s * b.values + j])) __builtin_trap();
    }
    if (points != b.points || !(b.firstTime <= b.lastTime)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const double tolerances[8] = {0.02, 0.05, 0.0, -1.0, NAN, INFINITY, 1.0, 1e-300};
    if (size == 0) return 0;
    char* text = nullptr;
    size_t textLen = 0;
    FILE* sink = open_memstream(&text, &textLen);
    if (sink == nullptr) return 0;

    const uint8_t opts = data[0];
    const bool summary = (opts & 0x80) != 0;
    RunOptions mode;
    mode.printDataRecs = (opts & 1) ? 0xFFFF : 0;
    mode.totalsOnly = (opts & 2) ? 0xFFFF : 0;
    mode.pressOnly = (opts & 4) ? 0xFFFF : 0;
    mode.sysRecOnly = (opts & 8) ? 0xFFFF : 0;
    const double epsilon = tolerances[(opts >> 4) & 7];

    Writer out(sink);
    Decoder decoder(DecodeOptions{epsilon});
    TextOutput textOut(mode, out);
    SummaryOutput summaryOutput(epsilon, size % 2 ? SummaryPrint::json : SummaryPrint::text, &out);
    // The summary with its depth and dives, as the command gives them.
    DiveAnalysis dives{DiveOptions{}};
    summaryOutput.takeDives(&dives);
    decoder.addSink(textOut);
    // One for all inputs: its helper thread is started once.
    static PageGather page;
    const bool withPage = summary && ((opts >> 4) & 7) < 2;
    if (summary) {
        decoder.addSink(dives);
        decoder.addSink(summaryOutput);
    }
    if (withPage) decoder.addSink(page);
    const InputFile in{"fuzz input", nullptr, true, size - 1};
    decoder.begin(in);
    decoder.feed(data + 1, size - 1);
    if (!decoder.finish()) __builtin_trap();
    out.flush();
    std::fclose(sink);
    for (size_t i = 0; i < textLen; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != '\n' && (c < 0x20 || c > 0x7E)) __builtin_trap();
    }
    std::free(text);

    // Every counted record took 18 bytes of the input.
    if (textOut.totDataRecs() > (size - 1) / 18 || textOut.deletedDataRecs() > textOut.totDataRecs()) __builtin_trap();

    // The summary accounts for every byte: complete records, unknown bytes
    // and the cut-off record.
    if (summary) {
        const RecordingSummary& s = summaryOutput.summary();
        uint64_t bytes = s.unknownBytes + (s.incomplete ? s.incomplete->have : 0);
        for (unsigned t = 0; t < kNumRecordTypes; ++t) bytes += s.records[t] * rcdLen[t];
        if (bytes != size - 1 || s.bytes != size - 1 || s.records[inertialRecord] != textOut.totDataRecs() ||
            s.invalidQuaternions > s.records[inertialRecord] || !summaryClean(s) != !summaryJson(s)["clean"].get<bool>())
            __builtin_trap();
        const PageSeries& d = page.series;
        if (withPage && (d.acc.points + d.untimed[inertialRecord] != s.records[inertialRecord] ||
                         d.norm.points + d.invalid.points != d.acc.points))
            __builtin_trap();
        if (withPage)
            for (const TimeBuckets* b : {&d.acc, &d.norm, &d.invalid, &d.pressure, &d.system}) checkBuckets(*b);
    }

    compareFeeds(data + 1, size - 1, epsilon);
    compareChunked(data + 1, size - 1, epsilon, mode, summary);
    compareWithPrintf(data + 1, size - 1);
    checkNames(data + 1, size - 1);
    compareShortest(data + 1, size - 1);
    return 0;
}
