// Deflate through libdeflate for the HDF5 library under NetCDF: registered
// in place of HDF5's own deflate filter (which calls zlib), it writes the
// same standard zlib streams, tagged with the same filter number and level,
// so that every reader reads the files with no plugin, and compresses them
// several times as fast.
#pragma once

#include <cstddef>

namespace zarn {

// The filter itself, as HDF5 calls it (H5Z_func_t): compresses the `bytes`
// at *buf into a zlib stream, or with H5Z_FLAG_REVERSE in `flags`
// decompresses them, replacing *buf (of *bufSize bytes, allocated by
// H5allocate_memory) with a new buffer. Returns the bytes of the result, 0
// on failure.
size_t fastDeflateFilter(unsigned flags, size_t numValues, const unsigned values[], size_t bytes, size_t* bufSize,
                         void** buf);

// Registers the filter, once for the process. The caller holds the lock
// that every call into the NetCDF and HDF5 libraries is made under. Returns
// false (HDF5's own filter then stays) when it cannot be registered.
bool useFastDeflate();

}  // namespace zarn
