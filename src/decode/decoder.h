// The decoder: frames the record stream, decodes each record once
// (records.h) and hands it to every sink added to it.
//
// Layers, from the bottom: util/ (number writers, the buffered writer, safe
// files), format/ (the wire format, analog conversion, renderings), decode/
// (records, this decoder, reading files into it), outputs/ (text, CSV,
// NetCDF, summary, review page: each a Sink), cli/ (the command line). A
// decoder holds all the state of the input it reads; sinks hold their own.
// Nothing here lives at namespace scope but constants, so any number of
// decoders may run at once on as many threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "decode/records.h"

namespace zarn {

struct DecodeOptions {
    double epsilon = 0.02;  // an inertial record is valid when its norm is within 1 +- epsilon
    // Threads that decode one input of known size at once, in chunks of
    // about chunkBytes (decode/chunks.h); 1 decodes every input in order on
    // the calling thread.
    unsigned threads = 1;
    size_t chunkBytes = size_t{1} << 18;
};

struct InputFile {
    const char* path = "";       // as named by the caller
    const char* name = nullptr;  // the name exports are written under (exports only)
    bool sizeKnown = false;      // a regular file, whose size is known before reading
    uint64_t size = 0;
};

// A byte in type position that is no record type.
struct UnknownByte {
    uint8_t type;
    uint64_t offset;
    bool hasTime;  // the time base where it was found, if one was set
    double time;
};

// A record cut off by the end of the input.
struct CutOff {
    uint8_t type;
    uint64_t offset;
    size_t have, need;
    bool hasTime;  // the time base where it was found, if one was set
    double time;
};

struct FileEnd {
    uint64_t bytes;  // bytes read
    bool readError;  // a read failed before the end of the input
    int err;         // errno of the failed read
};

// Whether an input read whole looks like a recording by its bytes: not when
// it begins with something other than a record and more than half of its
// bytes are no record at all.
inline bool looksLikeRecordingBytes(uint64_t bytes, uint64_t unknownBytes, bool unknownFirst) {
    return !(bytes > 0 && unknownFirst && unknownBytes * 2 > bytes);
}

// Whether a sink needs inertial records decoded, only how many there are,
// or nothing of them at all: a sink that answers none is never called for an
// inertial record (neither record nor inertialRun), which spares the calls
// for the millions of them in a long recording.
enum class InertialNeed { none, count, records };

// An output of the decoder. Every call of one input comes between its begin
// and its end (or alone, as openError); a sink that is fed several inputs
// starts afresh at each begin. The defaults do nothing.
class Sink {
public:
    virtual ~Sink() = default;
    // Asked at each begin. While every sink of a decoder answers count (or
    // none), runs of inertial records are counted without being decoded and
    // come as inertialRun; otherwise every record comes decoded, as record.
    virtual InertialNeed inertialNeed() const { return InertialNeed::count; }
    virtual void begin(const InputFile&) {}
    virtual void record(const Record&) {}
    virtual void inertialRun(uint64_t) {}
    virtual void unknown(const UnknownByte&) {}
    virtual void cutOff(const CutOff&) {}
    // Returns false when this sink failed for the input (a write, say).
    virtual bool end(const InputFile&, const FileEnd&) { return true; }
    // The input could not be opened: no begin or end comes for it.
    virtual void openError(const InputFile&, int) {}

    // Chunked decoding (decode/chunks.h). A sink that can take an input cut
    // into chunks decoded at once makes a part: a sink of its own that is
    // called, on some thread, for one chunk's records, unknown bytes and
    // cut-off record (never for begin, end or openError). The parts are
    // merged into this sink on one thread, strictly in the order of the
    // chunks, between its begin and its end, and a part is used again for a
    // later chunk once merged. What the sink holds after the merges must be
    // what it would hold had it been called for every record in order.
    // A sink that makes none (the default) has the whole input decoded in
    // order. The sinks of one decoder must not read each other's state
    // between begin and end: chunk by chunk, each sink's parts are merged
    // in the order the sinks were added.
    virtual std::unique_ptr<Sink> makePart() { return nullptr; }
    // Takes what `part` (made by this sink's makePart) gathered, and leaves
    // it empty.
    virtual void merge(Sink&) {}
};

// Decodes one input at a time, fed in pieces of any size:
//   begin(input); feed(bytes)...; finish()    (or fail(err) when reading failed)
// Records are handed on as soon as all their bytes have been fed; the bytes
// of a record not yet whole are held until the next feed. Only finish says
// that no more bytes will come: a record still incomplete then is cut off.
class Decoder {
public:
    explicit Decoder(DecodeOptions options = {});

    // Sinks are called in the order they were added; they must outlive the
    // decoding and may not be added while an input is being decoded.
    void addSink(Sink& sink);
    const DecodeOptions& options() const { return options_; }

    void begin(const InputFile& in);
    void feed(const uint8_t* data, size_t size);
    // The input has ended. Returns true when every sink succeeded.
    bool finish();
    // Reading the input failed with errno `err`; what was held is dropped.
    // Returns false.
    bool fail(int err);
    // The input could not be opened.
    void openError(const InputFile& in, int err);

    uint64_t bytesFed() const { return fed_; }

    // Chunked decoding (decode/chunks.cpp): this decoder decodes one chunk
    // into `parts` (no begin is called), as the bytes from `origin` on with
    // the time base `tb`; feed the chunk's bytes, then finishPart (`last`:
    // the chunk ends the input, and a record it leaves incomplete is cut
    // off).
    void beginPart(const std::vector<Sink*>& parts, uint64_t origin, const TimeBase& tb);
    void finishPart(bool last);
    const std::vector<Sink*>& sinks() const { return sinks_; }
    const InputFile& input() const { return in_; }
    // Ends the input after its chunks were merged: as finish (`cutOff`
    // false: the last chunk said it), or as fail when err is not 0.
    bool endChunked(uint64_t bytes, int err);

private:
    size_t decodeSpan(const uint8_t* data, size_t size);
    void dispatch(const uint8_t* rec, uint64_t offset);
    bool end(const FileEnd& end);

    DecodeOptions options_;
    std::vector<Sink*> sinks_;
    std::vector<Sink*> inertialSinks_;  // those called for inertial records: all but the none
    InputFile in_;
    bool countOnly_ = true;  // no sink wants inertial records decoded
    TimeBase tb_;
    Record rec_{};
    uint64_t fed_ = 0;      // bytes fed so far
    uint8_t held_[kMaxRcdLen] = {};  // the start of a record not yet whole
    size_t heldLen_ = 0;
};

}  // namespace zarn
