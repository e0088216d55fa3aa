// Deflate through libdeflate for the HDF5 library under NetCDF: registered
// in place of HDF5's own deflate filter (which calls zlib) when a program
// asks for it (useFastDeflate), it writes standard zlib streams, tagged with
// the same filter number and level, so that every reader reads the files
// with no plugin, and compresses them several times as fast. Its streams are
// not zlib's byte for byte: the same values, other compressed bytes.
#pragma once

#include <cstddef>
#include <vector>

namespace zarn {

// A chunk of a variable compressed ahead, on any thread, as the filter
// would compress it after the shuffle filter: its shuffled bytes and the
// zlib stream of them.
struct PreparedChunk {
    std::vector<unsigned char> shuffled;
    std::vector<unsigned char> stream;  // empty when it could not be made
};

// Prepares the chunk of `bytes` at `data`, values of `valueSize` bytes, at
// deflate level `level`.
void prepareChunk(const void* data, size_t bytes, size_t valueSize, int level, PreparedChunk& out);

// While one lives, the library calls this thread makes may take `chunk`
// (when not null): the filter hands HDF5 its stream in place of compressing
// when the bytes it is given are the chunk's shuffled bytes, compared byte
// for byte, and compresses them itself otherwise. So the compression of
// chunks can be done on another thread, ahead of the library's calls,
// which take turns under one lock.
class UsePreparedChunk {
public:
    explicit UsePreparedChunk(const PreparedChunk* chunk);
    ~UsePreparedChunk();
    UsePreparedChunk(const UsePreparedChunk&) = delete;
    UsePreparedChunk& operator=(const UsePreparedChunk&) = delete;

private:
    const PreparedChunk* previous_;
};

// The filter itself, as HDF5 calls it (H5Z_func_t): compresses the `bytes`
// at *buf into a zlib stream, or with H5Z_FLAG_REVERSE in `flags`
// decompresses them, replacing *buf (of *bufSize bytes, allocated by
// H5allocate_memory) with a new buffer. Returns the bytes of the result, 0
// on failure.
size_t fastDeflateFilter(unsigned flags, size_t numValues, const unsigned values[], size_t bytes, size_t* bufSize,
                         void** buf);

// Registers the filter in place of HDF5's deflate, once, for the whole
// process: every file HDF5 writes or reads in it from then on, whoever
// writes it, goes through this filter. Only the program asks for it
// (useFastNetcdfDeflate, netcdfExport.h). The caller holds the lock that
// every call into the NetCDF and HDF5 libraries is made under. Returns
// false (HDF5's own filter then stays) when it cannot be registered.
bool useFastDeflate();

// Whether the filter has been registered: the compressed chunks a thread
// prepares ahead (UsePreparedChunk) are then taken.
bool fastDeflateInUse();

}  // namespace zarn
