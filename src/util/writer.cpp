/*
 * Moves the Writer's buffered bytes out. reserve/commit, write and printf fill buf_, and drain
 * hands it to put. put appends to the memory string when one is set; otherwise it fwrites to the
 * file, unless a write has already failed. In holding mode drain grows the buffer instead, and
 * with writeback on, writeBack hands the file to the disk in 8 MiB blocks.
 */
#include "util/writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#ifdef __linux__
#include <fcntl.h>
#endif

namespace zarn {

Writer::Writer(FILE* file)
    : file_(file), buf_(std::make_unique_for_overwrite<char[]>(kBlock + kMaxReserve)), capacity_(kBlock + kMaxReserve) {}

void Writer::setFile(FILE* file) {
    file_ = file;
    // Bytes still buffered are dropped, not written to the old file; memory and holding modes stay
    // as they were.
    len_ = 0;
    failed_ = false;
    err_ = 0;
    writeback_ = false;
    written_ = handedOn_ = 0;
}

void Writer::noteError() {
    if (!failed_) {
        failed_ = true;
        // When fwrite leaves errno at 0, EIO is recorded, so error() is nonzero after any failure.
        err_ = errno != 0 ? errno : EIO;
    }
}

void Writer::put(const char* data, size_t n) {
    if (memory_ != nullptr) {
        memory_->append(data, n);
        return;
    }
    if (n == 0 || failed_ || file_ == nullptr) return;
    errno = 0;
    if (std::fwrite(data, 1, n, file_) != n) {
        noteError();
        return;
    }
    if (writeback_) writeBack(n);
}

// Hands the whole blocks written since the last time to the disk.
void Writer::writeBack(size_t n) {
    written_ += n;
    // With 20 MiB written and 8 MiB handed on, 12 MiB waits, so upTo is 16 MiB and bytes 8 to 16
    // MiB are handed on. Offsets count from the file's start.
    if (written_ - handedOn_ < kWritebackBlock) return;
#ifdef __linux__
    const uint64_t upTo = written_ - written_ % kWritebackBlock;
    errno = 0;
    if (::sync_file_range(::fileno(file_), static_cast<off_t>(handedOn_), static_cast<off_t>(upTo - handedOn_),
                          SYNC_FILE_RANGE_WRITE) != 0) {
        // A file system that cannot do this just writes at the sync.
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ESPIPE) writeback_ = false;
        else noteError();
    }
    handedOn_ = upTo;
#else
    writeback_ = false;
#endif
}

void Writer::drain() {
    // Holding never writes; drain only keeps kMaxReserve bytes free, so the pointer reserve
    // returns has room.
    if (holding_) return makeRoom(kMaxReserve);
    put(buf_.get(), len_);
    len_ = 0;
}

void Writer::makeRoom(size_t n) {
    if (capacity_ - len_ >= n) return;
    const size_t capacity = std::max(capacity_ * 2, len_ + n);
    auto buf = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(buf.get(), buf_.get(), len_);
    buf_ = std::move(buf);
    capacity_ = capacity;
}

void Writer::write(const char* data, size_t n) {
    if (holding_) {
        makeRoom(n + kMaxReserve);
        if (n != 0) std::memcpy(buf_.get() + len_, data, n);
        len_ += n;
        return;
    }
    if (n >= kBlock) {
        // A large block goes out as it is, after what is buffered.
        drain();
        put(data, n);
        return;
    }
    while (n > 0) {
        // Pieces are at most kMaxReserve, the most that reserve gives room for.
        const size_t part = n < kMaxReserve ? n : kMaxReserve;
        std::memcpy(reserve(part), data, part);
        commit(part);
        data += part;
        n -= part;
    }
}

void Writer::printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const size_t room = capacity_ - len_;
    const int n = std::vsnprintf(buf_.get() + len_, room, fmt, ap);
    // n below room means the text and its terminating zero fit. Otherwise ap is used up, so the
    // copy formats the text again.
    if (n > 0 && static_cast<size_t>(n) < room) {
        len_ += static_cast<size_t>(n);
    } else if (n > 0) {
        // Did not fit: format into a string of its own and write that.
        std::string text(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), fmt, again);
        write(text.data(), static_cast<size_t>(n));
    }
    va_end(again);
    va_end(ap);
    if (len_ >= limit_) drain();
}

bool Writer::flush() {
    drain();
    if (!failed_ && file_ != nullptr) {
        errno = 0;
        // ferror also catches an error the stream recorded earlier.
        if (std::fflush(file_) != 0 || std::ferror(file_)) noteError();
    }
    return !failed_;
}

}  // namespace zarn
