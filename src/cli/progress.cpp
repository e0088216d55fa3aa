/*
 * Keeps one progress line for the input being read, rewritten in place on standard error: begin
 * resets it for each file, update redraws it, and end blanks it, so the calls must come in that
 * order.
 */
#include "cli/progress.h"

#include <cstdio>

#include "format/render.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace zarn {

namespace {
constexpr auto kFirstAfter = std::chrono::seconds(1);
constexpr auto kEvery = std::chrono::milliseconds(200);
}  // namespace

bool progressWanted() {
    return isatty(fileno(stderr)) != 0;
}

void ProgressLine::begin(const char* path, bool sizeKnown, uint64_t size) {
    path_ = renderText(path);
    sizeKnown_ = sizeKnown;
    size_ = size;
    started_ = Clock::now();
    shown_ = false;
    shownWidth_ = 0;
}

void ProgressLine::update(uint64_t bytesRead) {
    const Clock::time_point now = Clock::now();
    // Nothing is drawn during a file's first second, and then at most once every 200 ms.
    if (now - started_ < kFirstAfter || (shown_ && now - lastShown_ < kEvery)) return;
    const double secs = std::chrono::duration<double>(now - started_).count();
    const double mbps = static_cast<double>(bytesRead) / 1e6 / secs;
    int n;
    // A size of zero would divide by zero, so an unknown or empty size shows megabytes read
    // instead of a percentage.
    if (sizeKnown_ && size_ > 0)
        n = std::fprintf(stderr, "\rdavore: %s %3.0f%% %.1f MB/s", path_.c_str(),
                         100.0 * static_cast<double>(bytesRead) / static_cast<double>(size_), mbps);
    else
        n = std::fprintf(stderr, "\rdavore: %s %.1f MB %.1f MB/s", path_.c_str(), static_cast<double>(bytesRead) / 1e6, mbps);
    // The leading "\r" is counted in n, so n - 1 is the visible width; if the last line was 40
    // wide and this one is 37, three spaces cover its tail.
    if (n > 0 && n - 1 < shownWidth_) std::fprintf(stderr, "%*s", shownWidth_ - (n - 1), "");
    if (n > 0 && n - 1 > shownWidth_) shownWidth_ = n - 1;
    std::fflush(stderr);
    shown_ = true;
    lastShown_ = now;
}

void ProgressLine::end() {
    if (shown_) {
        // Spaces over the widest line drawn, then "\r", so the next message starts at column zero
        // on an empty line.
        std::fprintf(stderr, "\r%*s\r", shownWidth_, "");
        std::fflush(stderr);
    }
    shown_ = false;
    shownWidth_ = 0;
}

}  // namespace zarn
