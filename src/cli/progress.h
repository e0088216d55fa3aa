// The progress line of a long export: when standard error is a terminal and
// a file takes longer than about a second, a line with the file, the share
// of its bytes read and the speed is kept up to date in place on standard
// error, and cleared when the file is done. Never shown otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zarn {

// Whether the progress line may be shown at all (standard error is a terminal).
bool progressWanted();

class ProgressLine {
public:
    void begin(const char* path, bool sizeKnown, uint64_t size);
    void update(uint64_t bytesRead);
    void end();

private:
    using Clock = std::chrono::steady_clock;
    std::string path_;  // shown safe (renderText)
    bool sizeKnown_ = false;
    uint64_t size_ = 0;
    Clock::time_point started_, lastShown_;
    bool shown_ = false;
    int shownWidth_ = 0;
};

}  // namespace zarn
