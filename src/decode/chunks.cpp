#include "decode/chunks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "util/worker.h"

namespace zarn {

size_t frameRecords(const uint8_t* data, size_t size, TimeBase& tb) {
    Record scratch;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t type = data[pos];
        if (type >= kNumRecordTypes) {
            ++pos;
            continue;
        }
        if (type == inertialRecord) {
            size_t end = pos;
            while (end + 4 * kInertialRecordLen <= size && data[end + kInertialRecordLen] == inertialRecord &&
                   data[end + 2 * kInertialRecordLen] == inertialRecord &&
                   data[end + 3 * kInertialRecordLen] == inertialRecord && data[end] == inertialRecord)
                end += 4 * kInertialRecordLen;
            while (end + kInertialRecordLen <= size && data[end] == inertialRecord) end += kInertialRecordLen;
            if (end == pos) break;  // not whole
            skipSamples(tb, (end - pos) / kInertialRecordLen);
            pos = end;
            continue;
        }
        const size_t need = rcdLen[type];
        if (size - pos < need) break;
        // Only headers and markers move the time base along.
        if (type == headerRecord || type == markerRecord) decodeRecord(data + pos, pos, tb, 0.0, scratch);
        pos += need;
    }
    return pos;
}

namespace {

// One chunk: its bytes, where they start, the time base there, and a part
// of every sink of the decoder, kept for the chunks after it.
struct Chunk {
    std::vector<uint8_t> bytes;
    size_t len = 0;  // of bytes, those of this chunk
    uint64_t origin = 0;
    TimeBase tb;
    bool last = false;
    std::vector<std::unique_ptr<Sink>> parts;
    std::vector<Sink*> partSinks;
    std::unique_ptr<Decoder> decoder;
};

// A chunk with a part of every sink, or null when a sink makes none.
std::unique_ptr<Chunk> makeChunk(const Decoder& d) {
    auto c = std::make_unique<Chunk>();
    for (Sink* s : d.sinks()) {
        std::unique_ptr<Sink> part = s->makePart();
        if (!part) return nullptr;
        c->partSinks.push_back(part.get());
        c->parts.push_back(std::move(part));
    }
    c->decoder = std::make_unique<Decoder>(d.options());
    return c;
}

// Reads up to n bytes into `to`; sets err when reading failed.
using Source = std::function<size_t(uint8_t* to, size_t n, int& err)>;

int decodeInChunks(Decoder& d, const InputFile& in, const Source& read, const std::function<void(uint64_t)>& progress) {
    if (!decodesInChunks(d, in)) return kNotChunked;
    std::unique_ptr<Chunk> next = makeChunk(d);
    if (!next) return kNotChunked;
    const unsigned threads = d.options().threads;
    const size_t chunkBytes = std::max<size_t>(d.options().chunkBytes, 1);
    using Job = std::unique_ptr<Chunk>;
    const std::vector<Sink*>& sinks = d.sinks();
    Worker<Job> worker(
        [](Job& c) {
            c->decoder->beginPart(c->partSinks, c->origin, c->tb);
            c->decoder->feed(c->bytes.data(), c->len);
            c->decoder->finishPart(c->last);
        },
        [&sinks](Job& c) {
            for (size_t i = 0; i < sinks.size(); ++i) sinks[i]->merge(*c->parts[i]);
        },
        Worker<Job>::Options{2, false, threads});

    d.begin(in);
    std::vector<uint8_t> tail;  // the start of a record cut by the previous chunk's end
    TimeBase tb;
    uint64_t origin = 0, total = 0;
    int err = 0;
    for (bool more = true; more;) {
        if (!next) {
            std::optional<Job> spare = worker.reuse();
            next = spare ? std::move(*spare) : makeChunk(d);
        }
        Chunk& c = *next;
        c.bytes.resize(tail.size() + chunkBytes);
        if (!tail.empty()) std::memcpy(c.bytes.data(), tail.data(), tail.size());
        const size_t got = read(c.bytes.data() + tail.size(), chunkBytes, err);
        total += got;
        if (progress) progress(total);
        const size_t size = tail.size() + got;
        more = got == chunkBytes && err == 0;
        c.origin = origin;
        c.tb = tb;
        const size_t framed = frameRecords(c.bytes.data(), size, tb);
        // At the end of the input, what the framing left is the record cut
        // off there, unless reading failed: then it is dropped, as by a
        // decoder told that reading failed.
        c.last = !more && err == 0;
        c.len = c.last ? size : framed;
        tail.assign(c.bytes.begin() + static_cast<ptrdiff_t>(framed), c.bytes.begin() + static_cast<ptrdiff_t>(size));
        origin += framed;
        if (c.len != 0) worker.post(std::move(next));
    }
    worker.drain();
    return d.endChunked(total, err) ? 0 : -1;
}

}  // namespace

unsigned usableProcessors() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(std::min<long>(n, kMaxThreads));
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : std::min(n, static_cast<unsigned>(kMaxThreads));
}

bool decodesInChunks(Decoder& d, const InputFile& in) {
    return d.options().threads > 1 && in.sizeKnown && in.size > d.options().chunkBytes;
}

int decodeStreamInChunks(Decoder& decoder, const InputFile& in, FILE* fp,
                         const std::function<void(uint64_t)>& progress) {
    return decodeInChunks(
        decoder, in,
        [fp](uint8_t* to, size_t n, int& err) {
            errno = 0;
            const size_t got = std::fread(to, 1, n, fp);
            if (got < n && std::ferror(fp)) err = errno != 0 ? errno : EIO;
            return got;
        },
        progress);
}

int decodeBufferInChunks(Decoder& decoder, const InputFile& in, const uint8_t* data, size_t size) {
    size_t at = 0;
    return decodeInChunks(
        decoder, in,
        [&](uint8_t* to, size_t n, int&) {
            const size_t got = std::min(n, size - at);
            if (got != 0) std::memcpy(to, data + at, got);
            at += got;
            return got;
        },
        {});
}

}  // namespace zarn
