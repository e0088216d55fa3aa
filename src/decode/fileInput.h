// Reading inputs into a decoder: a named file, or a stream already open,
// read strictly forward in large blocks (so a pipe or FIFO works as well as
// a file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "decode/decoder.h"

namespace zarn {

// Called with the bytes read so far after each block.
using ReadProgress = std::function<void(uint64_t bytesRead)>;

// Decodes the file at `path` through the decoder, under the export name
// `name`. Returns 0 when the file was read to its end and every sink
// succeeded, -1 otherwise (the sinks have been told why).
int davoreFile(Decoder& decoder, const char* path, const char* name = nullptr, const ReadProgress& progress = {});
// The same for a stream already open, which is closed at the end.
int davoreOpenStream(Decoder& decoder, const InputFile& in, FILE* fp, const ReadProgress& progress = {});

}  // namespace zarn
