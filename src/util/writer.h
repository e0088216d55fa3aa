// The one buffered writer every output writes through, whether to standard
// output or to a file: lines are built in place in a large buffer that goes
// out in big blocks. The first failed write is kept, with its errno, and
// ends all further writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace zarn {

class Writer {
public:
    // The most reserve may ask for at once.
    static constexpr size_t kMaxReserve = size_t{1} << 16;

    explicit Writer(FILE* file = nullptr);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Where the bytes go from now on; the state of failure starts afresh.
    void setFile(FILE* file);
    FILE* file() const { return file_; }
    // The bytes go to the end of `memory` from now on, instead of a file
    // (a piece of output made ahead of its turn); null ends that.
    void setMemory(std::string* memory) { memory_ = memory; }
    // The bytes stay in this writer's buffer from now on, which grows to
    // hold them all (a piece of output made ahead of its turn and written
    // whole later, without being copied on the way): held() is them,
    // clearHeld() empties the buffer.
    void holdInMemory() {
        holding_ = true;
        limit_ = SIZE_MAX;
    }
    std::string_view held() const { return {buf_.get(), len_}; }
    void clearHeld() { len_ = 0; }

    // Room for n bytes (at most kMaxReserve) at the end of the buffer.
    char* reserve(size_t n) {
        if (len_ + n > capacity_ || len_ >= limit_) drain();
        return buf_.get() + len_;
    }
    // n of the reserved bytes were written.
    void commit(size_t n) { len_ += n; }
    void write(const char* data, size_t n);
    void write(std::string_view text) { write(text.data(), text.size()); }
    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // From now on (until setFile) the bytes written to the file, a regular
    // file opened at its start, are handed to the disk in blocks of
    // kWritebackBlock as soon as each block is written, without waiting for
    // them (Linux: sync_file_range), so that a sync at the end waits for
    // little more than the last block. Elsewhere it does nothing. A failure
    // to start the writing is a failed write.
    static constexpr size_t kWritebackBlock = size_t{8} << 20;
    void startWritebackEarly() { writeback_ = true; }

    // Writes out what is buffered and flushes the file. Returns false once
    // any write has failed.
    bool flush();
    bool failed() const { return failed_; }
    int error() const { return err_; }  // errno of the first failed write

private:
    static constexpr size_t kBlock = size_t{1} << 20;
    void drain();
    void makeRoom(size_t n);  // holding: room for n more bytes
    void put(const char* data, size_t n);
    void noteError();
    void writeBack(size_t n);

    FILE* file_;
    std::string* memory_ = nullptr;
    std::unique_ptr<char[]> buf_;
    size_t capacity_;
    size_t len_ = 0;
    size_t limit_ = kBlock;  // the buffer goes out once it holds this much
    bool holding_ = false;   // holdInMemory
    bool failed_ = false;
    int err_ = 0;
    bool writeback_ = false;    // startWritebackEarly
    uint64_t written_ = 0;      // bytes written to the file
    uint64_t handedOn_ = 0;     // of which those handed to the disk
};

}  // namespace zarn
