// Chunked decoding: one input of known size decoded on several threads at
// once, with the very calls to every sink that decoding it in order makes.
//
// The reading thread reads the input in chunks of about chunkBytes (a
// quarter of a megabyte: at most two wait and one is in each thread's hand,
// with what its parts made of it, so memory stays within a few megabytes)
// and
// frames each: it follows the record lengths from the chunk's first record
// (the first record of the input, or the record the previous chunk's
// framing reached), looking at type bytes only and stepping over runs of
// inertial records at their length, and carries the time base (the latest
// header and marker, and the inertial records since) to the chunk's end. A
// chunk thus starts on a true record and knows its time base; the record
// cut by the chunk's end goes to the next chunk. Each chunk is then decoded
// on a worker thread into a part of every sink (Sink::makePart), and the
// parts are merged into the sinks strictly in the order of the chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "decode/decoder.h"

namespace zarn {

// The most threads a decoder is given.
constexpr long kMaxThreads = 256;
// The processors this process may run on (its affinity), at least 1: the
// threads a decoder is given unless told.
unsigned usableProcessors();

// What the chunked decoders return when they did not decode the input: one
// thread, an input too small or of unknown size, or a sink that makes no
// parts. Nothing was read or called then.
constexpr int kNotChunked = -2;

// Frames the records at the start of `data` (its first byte a record's
// type byte, or an unknown byte) and moves `tb` along them, as decoding
// them would; returns where the first record that is not whole starts (or
// size).
size_t frameRecords(const uint8_t* data, size_t size, TimeBase& tb);

// Whether `decoder` would decode an input of `size` bytes in chunks.
bool decodesInChunks(Decoder& decoder, const InputFile& in);

// Decodes the stream `fp` (at its start; not closed) of the input `in` in
// chunks. Returns 0 when it was read to its end and every sink succeeded,
// -1 otherwise, or kNotChunked.
int decodeStreamInChunks(Decoder& decoder, const InputFile& in, FILE* fp,
                         const std::function<void(uint64_t)>& progress);
// The same for `size` bytes in memory.
int decodeBufferInChunks(Decoder& decoder, const InputFile& in, const uint8_t* data, size_t size);

}  // namespace zarn
