// A sequence of fixed-size items that keeps its first items in memory, up
// to a bound of a few megabytes, and appends the rest to an anonymous
// temporary file; it is read back in the order the items were added. What an
// input of any length holds until its end (a reading a second, say) stays in
// bounded memory this way.
//
// The temporary file is made only once the memory part is full, in the
// system's temporary folder ($TMPDIR where set, else /tmp; on Windows the
// folder GetTempPath names): without a name at all where the system allows
// (O_TMPFILE), else under a name that cannot be foreseen (as the exports'
// temporary files, ".davore-*.tmp"), created new and never through a link,
// and removed at once (on Windows when it is closed). A write or read of it
// that fails (a full disk) throws SpillError, which says why; nothing is
// ever dropped without it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zarn {

class SpillError : public std::runtime_error {
public:
    SpillError(const std::string& what, int err) : std::runtime_error(what), err_(err) {}
    // The errno value of the failure.
    int err() const { return err_; }

private:
    int err_;
};

// The temporary file of a Spill: bytes appended at its end and read back
// from any offset. Made at the first append, gone when closed.
class SpillFile {
public:
    // `folder`: where the file is made; empty for the system's temporary folder.
    explicit SpillFile(std::string folder = {}) : folder_(std::move(folder)) {}
    ~SpillFile() { close(); }
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    void append(const void* data, size_t n);
    void read(uint64_t at, void* data, size_t n) const;
    uint64_t size() const { return size_; }
    bool isOpen() const { return fd_ >= 0; }
    void close();

private:
    void open();
    [[noreturn]] void fail(const char* what, int err) const;

    std::string folder_;
    std::string where_;  // the folder the file was made in, for messages
    int fd_ = -1;
    uint64_t size_ = 0;
};

// The memory a Spill keeps its first items in, by default.
inline constexpr size_t kSpillMemory = size_t{4} << 20;

template <class T>
class Spill {
    static_assert(std::is_trivially_copyable_v<T>, "a Spill keeps its items as their bytes");

public:
    // Items past `memoryBytes` go to the file (at least one item is kept in
    // memory); `folder` as for SpillFile.
    explicit Spill(size_t memoryBytes = kSpillMemory, std::string folder = {})
        : memItems_(std::max<size_t>(1, memoryBytes / sizeof(T))), file_(std::move(folder)) {}

    // Throws SpillError when the file cannot be made or written; the items
    // added before stay as they were.
    void push_back(const T& v) {
        if (mem_.size() < memItems_) {
            if (mem_.size() == mem_.capacity()) mem_.reserve(std::min(memItems_, std::max<size_t>(256, 2 * mem_.size())));
            mem_.push_back(v);
        } else {
            if (pending_.capacity() == 0) pending_.reserve(kChunkItems);
            pending_.push_back(v);
            if (pending_.size() == kChunkItems) {
                try {
                    flush();
                } catch (...) {
                    pending_.pop_back();
                    throw;
                }
            }
        }
        ++size_;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Whether any item went to the file.
    bool spilled() const { return file_.isOpen(); }
    // The items held in memory: at most the bound given and one chunk of
    // those on their way to the file.
    size_t inMemory() const { return mem_.size() + pending_.size(); }
    static constexpr size_t chunkItems() { return kChunkItems; }

    // Forgets every item, giving back the memory and the file.
    void clear() {
        std::vector<T>().swap(mem_);
        std::vector<T>().swap(pending_);
        file_.close();
        size_ = 0;
    }

    // Reads the items in order from the one at `from`. A reader stays valid
    // while no item is added or cleared; next() throws SpillError when the
    // file cannot be read.
    class Reader {
    public:
        // The next item, or null past the last; valid until the next call.
        const T* next() {
            if (at_ >= s_->size_) return nullptr;
            const size_t i = at_++;
            const size_t inMem = s_->mem_.size();
            if (i < inMem) return &s_->mem_[i];
            const size_t k = i - inMem;  // its place after the memory part
            const size_t onFile = s_->onFile();
            if (k >= onFile) return &s_->pending_[k - onFile];
            if (k < bufFirst_ || k >= bufFirst_ + bufCount_) {
                if (!buf_) buf_ = std::make_unique_for_overwrite<T[]>(kChunkItems);
                bufFirst_ = k;
                bufCount_ = std::min(kChunkItems, onFile - k);
                s_->file_.read(static_cast<uint64_t>(k) * sizeof(T), buf_.get(), bufCount_ * sizeof(T));
            }
            return &buf_[k - bufFirst_];
        }

    private:
        friend class Spill;
        Reader(const Spill* s, size_t from) : s_(s), at_(from) {}
        const Spill* s_;
        size_t at_;
        std::unique_ptr<T[]> buf_;
        size_t bufFirst_ = 0, bufCount_ = 0;
    };
    Reader reader(size_t from = 0) const { return Reader(this, from); }

private:
    static constexpr size_t kChunkItems = std::max<size_t>(1, (size_t{64} << 10) / sizeof(T));

    size_t onFile() const { return static_cast<size_t>(file_.size() / sizeof(T)); }
    void flush() {
        file_.append(pending_.data(), pending_.size() * sizeof(T));
        pending_.clear();
    }

    size_t memItems_;
    std::vector<T> mem_;      // the first items
    std::vector<T> pending_;  // items past those on the file, not yet written
    SpillFile file_;
    size_t size_ = 0;
};

}  // namespace zarn
