/*
 * Writes export files through a buffer of one block plus one reservation, under a per-process
 * temporary name that takes the final name only after a successful finish and publish. The first
 * failure is recorded once in the OutFile, and every later write to the file is skipped while the
 * buffer still empties. Callers open, then reserve and commit or write, then either close (finish
 * and publish) or discard.
 */
#include "fileOut.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr size_t kBlock = size_t{1} << 20;
// Any reservation up to this size made while fewer than kBlock bytes are buffered still fits,
// because the buffer holds kBlock + kMaxReserve bytes.
constexpr size_t kMaxReserve = size_t{1} << 16;

void fail(OutFile& f, int err) {
    if (!f.failed) {
        f.failed = true;
        // Only the first error is kept; an errno of 0 is reported as EIO so that a failure always
        // has a reason.
        f.error = std::strerror(err != 0 ? err : EIO);
    }
}

void writeOut(OutFile& f) {
    if (f.len != 0 && !f.failed && f.fp != nullptr) {
        errno = 0;
        if (std::fwrite(f.buf.data(), 1, f.len, f.fp) != f.len) fail(f, errno);
    }
    // The buffer is emptied even after a failure, so writes to a failed file do not make it grow.
    f.len = 0;
}

long processId() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

}  // namespace

std::string tempPathFor(const std::string& path) {
    // "out/a.csv" in process 4242 is first written as "out/a.csv.tmp4242", so two runs writing the
    // same output use different temporary files.
    return path + ".tmp" + std::to_string(processId());
}

bool outFileOpen(OutFile& f, const std::string& path) {
    f.path = path;
    f.tempPath = tempPathFor(path);
    f.len = 0;
    f.failed = false;
    f.error.clear();
    errno = 0;
    f.fp = std::fopen(f.tempPath.c_str(), "wb");
    if (f.fp == nullptr) {
        fail(f, errno);
        return false;
    }
    std::setvbuf(f.fp, nullptr, _IONBF, 0);  // writes come in large blocks already
    f.buf.resize(kBlock + kMaxReserve);
    return true;
}

char* outFileReserve(OutFile& f, size_t n) {
    // With 1,048,000 bytes buffered, a 65,536-byte reservation still fits without a write; the
    // next reservation writes, because the length has reached kBlock, so the file goes out in
    // blocks of at least 1 MiB until the last.
    if (f.len + n > f.buf.size() || f.len >= kBlock) writeOut(f);
    return f.buf.data() + f.len;
}

void outFileWrite(OutFile& f, const char* data, size_t n) {
    if (n >= kBlock) {
        // A large block goes out as it is, after what is buffered.
        writeOut(f);
        if (!f.failed && f.fp != nullptr) {
            errno = 0;
            if (std::fwrite(data, 1, n, f.fp) != n) fail(f, errno);
        }
        return;
    }
    // Smaller data is copied in pieces of at most kMaxReserve, the most that one reservation may
    // ask for.
    while (n > 0) {
        const size_t part = n < kMaxReserve ? n : kMaxReserve;
        std::memcpy(outFileReserve(f, part), data, part);
        outFileCommit(f, part);
        data += part;
        n -= part;
    }
}

bool outFileFinish(OutFile& f) {
    if (f.fp == nullptr) return false;
    writeOut(f);
    errno = 0;
    if (std::fflush(f.fp) != 0 || std::ferror(f.fp)) fail(f, errno);
    errno = 0;
    if (std::fclose(f.fp) != 0) fail(f, errno);
    f.fp = nullptr;
    f.buf = std::vector<char>();
    // A failed file is removed under its temporary name, and the final name is never touched.
    if (f.failed) std::remove(f.tempPath.c_str());
    return !f.failed;
}

bool outFilePublish(OutFile& f) {
    if (f.failed) return false;
    const int err = renameOver(f.tempPath, f.path);
    if (err != 0) {
        fail(f, err);
        std::remove(f.tempPath.c_str());
    }
    // Cleared so that a later outFileDiscard cannot remove the file that now has its final name.
    f.tempPath.clear();
    return !f.failed;
}

bool outFileClose(OutFile& f) {
    return outFileFinish(f) && outFilePublish(f);
}

void outFileDiscard(OutFile& f) {
    if (f.fp != nullptr) {
        std::fclose(f.fp);
        f.fp = nullptr;
    }
    if (!f.tempPath.empty()) std::remove(f.tempPath.c_str());
    f.buf = std::vector<char>();
    f.len = 0;
}

int renameOver(const std::string& from, const std::string& to) {
#ifdef _WIN32
    // Any Windows failure is reported as EACCES.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) return EACCES;
    return 0;
#else
    errno = 0;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : (errno != 0 ? errno : EIO);
#endif
}

bool makeFolder(const std::string& dir, std::string& error) {
    std::error_code ec;
    const std::filesystem::path p(dir);
    std::filesystem::create_directories(p, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    // Checked on its own so that a path that exists as something other than a folder is refused.
    if (!std::filesystem::is_directory(p, ec)) {
        error = "Not a directory";
        return false;
    }
    return true;
}

std::string joinPath(const std::string& dir, const std::string& file) {
    if (dir.empty()) return file;
    const char last = dir.back();
#ifdef _WIN32
    // A trailing colon is a drive, so "C:" joined with "x.csv" gives "C:x.csv".
    if (last == '/' || last == '\\' || last == ':') return dir + file;
    return dir + "\\" + file;
#else
    if (last == '/') return dir + file;
    return dir + "/" + file;
#endif
}
