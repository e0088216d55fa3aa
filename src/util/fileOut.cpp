#include "util/fileOut.h"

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

namespace zarn {

namespace {

long processId() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

}  // namespace

void OutFile::fail(int err) {
    if (!failed_) {
        failed_ = true;
        error_ = std::strerror(err != 0 ? err : EIO);
    }
}

std::string tempPathFor(const std::string& path) {
    return path + ".tmp" + std::to_string(processId());
}

bool OutFile::open(const std::string& path) {
    discard();
    path_ = path;
    tempPath_ = tempPathFor(path);
    failed_ = false;
    error_.clear();
    errno = 0;
    fp_ = std::fopen(tempPath_.c_str(), "wb");
    if (fp_ == nullptr) {
        fail(errno);
        return false;
    }
    std::setvbuf(fp_, nullptr, _IONBF, 0);  // writes come in large blocks already
    if (!writer_) writer_ = std::make_unique<Writer>();
    writer_->setFile(fp_);
    return true;
}

bool OutFile::finish() {
    if (fp_ == nullptr) return false;
    if (!writer_->flush()) fail(writer_->error());
    errno = 0;
    if (std::fclose(fp_) != 0) fail(errno);
    fp_ = nullptr;
    writer_.reset();
    if (failed_) {
        std::remove(tempPath_.c_str());
        tempPath_.clear();
    }
    return !failed_;
}

bool OutFile::publish() {
    if (failed_ || tempPath_.empty()) return false;
    const int err = renameOver(tempPath_, path_);
    if (err != 0) {
        fail(err);
        std::remove(tempPath_.c_str());
    }
    tempPath_.clear();
    return !failed_;
}

void OutFile::discard() {
    if (fp_ != nullptr) {
        std::fclose(fp_);
        fp_ = nullptr;
    }
    if (!tempPath_.empty()) std::remove(tempPath_.c_str());
    tempPath_.clear();
    writer_.reset();
}

int renameOver(const std::string& from, const std::string& to) {
#ifdef _WIN32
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
    if (last == '/' || last == '\\' || last == ':') return dir + file;
    return dir + "\\" + file;
#else
    if (last == '/') return dir + file;
    return dir + "/" + file;
#endif
}

}  // namespace zarn
