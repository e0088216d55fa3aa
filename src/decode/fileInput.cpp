#include "decode/fileInput.h"

#include "decode/chunks.h"

#include <cerrno>
#include <memory>
#include <new>

#include <sys/stat.h>

namespace zarn {

namespace {
constexpr size_t kBlockSize = size_t{1} << 20;
constexpr size_t kBlockAlign = 4096;

// The input block, aligned to kBlockAlign; data is null when memory ran out.
struct AlignedBlock {
    AlignedBlock() = default;
    AlignedBlock(const AlignedBlock&) = delete;
    AlignedBlock& operator=(const AlignedBlock&) = delete;
    ~AlignedBlock() { ::operator delete(data, std::align_val_t{kBlockAlign}); }
    uint8_t* const data =
        static_cast<uint8_t*>(::operator new(kBlockSize, std::align_val_t{kBlockAlign}, std::nothrow));
};
}

int davoreOpenStream(Decoder& decoder, const InputFile& in, FILE* fp, const ReadProgress& progress) {
    // A regular file of some size is decoded on several threads where the
    // decoder has them.
    if (const int chunked = decodeStreamInChunks(decoder, in, fp, progress); chunked != kNotChunked) {
        std::fclose(fp);
        return chunked;
    }
    // Aligned to a page: the kernel copies the file's bytes into it about
    // twice as fast as into the 16-byte alignment a large malloc gives.
    const AlignedBlock block;
    if (block.data == nullptr) {
        std::fclose(fp);
        decoder.begin(in);
        return decoder.fail(ENOMEM) ? 0 : -1;
    }
    uint8_t* const data = block.data;
    decoder.begin(in);
    uint64_t total = 0;
    int err = 0;
    for (;;) {
        errno = 0;
        const size_t got = std::fread(data, 1, kBlockSize, fp);
        decoder.feed(data, got);
        total += got;
        if (progress) progress(total);
        if (got < kBlockSize) {
            if (std::ferror(fp)) err = errno != 0 ? errno : EIO;
            break;
        }
    }
    std::fclose(fp);
    if (err != 0) return decoder.fail(err) ? 0 : -1;
    return decoder.finish() ? 0 : -1;
}

int davoreFile(Decoder& decoder, const char* path, const char* name, const ReadProgress& progress) {
    InputFile in{path, name, false, 0};
    errno = 0;
    FILE* fp = std::fopen(path, "rb");
    if (fp == nullptr) {
        decoder.openError(in, errno != 0 ? errno : ENOENT);
        return -1;
    }
    struct stat st {};
    if (fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode)) {
        in.sizeKnown = true;
        in.size = static_cast<uint64_t>(st.st_size);
    }
    return davoreOpenStream(decoder, in, fp, progress);
}

}  // namespace zarn
