/*
 * Keeps one in-place progress line on standard error for the file being read, through file-scope
 * state shared by the three calls, so they must come as begin, updates, end for one file at a
 * time. An update draws nothing until a second after begin, then redraws at most every 200 ms.
 */
#include "progress.h"

#include <chrono>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

const char* curPath = nullptr;
bool curSizeKnown = false;
uint64_t curSize = 0;
Clock::time_point started, lastShown;
bool shown = false;
int shownWidth = 0;

constexpr auto kFirstAfter = std::chrono::seconds(1);
constexpr auto kEvery = std::chrono::milliseconds(200);

}  // namespace

bool progressWanted() {
    return isatty(fileno(stderr)) != 0;
}

void progressBegin(const char* path, bool sizeKnown, uint64_t size) {
    curPath = path;
    curSizeKnown = sizeKnown;
    curSize = size;
    started = Clock::now();
    shown = false;
    shownWidth = 0;
}

void progressUpdate(uint64_t bytesRead) {
    const Clock::time_point now = Clock::now();
    if (now - started < kFirstAfter || (shown && now - lastShown < kEvery)) return;
    const double secs = std::chrono::duration<double>(now - started).count();
    const double mbps = static_cast<double>(bytesRead) / 1e6 / secs;
    int n;
    if (curSizeKnown && curSize > 0)
        n = std::fprintf(stderr, "\rdavore: %s %3.0f%% %.1f MB/s", curPath,
                         100.0 * static_cast<double>(bytesRead) / static_cast<double>(curSize), mbps);
    else
        n = std::fprintf(stderr, "\rdavore: %s %.1f MB %.1f MB/s", curPath, static_cast<double>(bytesRead) / 1e6, mbps);
    // Pads with spaces when the new text is shorter than the widest shown, so that a longer
    // earlier line leaves no characters behind; n - 1 leaves out the leading carriage return. For
    // example, widest 40 and new 35 give 5 spaces.
    if (n > 0 && n - 1 < shownWidth) std::fprintf(stderr, "%*s", shownWidth - (n - 1), "");
    if (n > 0 && n - 1 > shownWidth) shownWidth = n - 1;
    std::fflush(stderr);
    shown = true;
    lastShown = now;
}

void progressEnd() {
    if (shown) {
        std::fprintf(stderr, "\r%*s\r", shownWidth, "");
        std::fflush(stderr);
    }
    shown = false;
    shownWidth = 0;
}
