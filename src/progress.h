// The progress line of a long export: when standard error is a terminal and
// a file takes longer than about a second, a line with the file, the share
// of its bytes read and the speed is kept up to date in place on standard
// error, and cleared when the file is done. Never shown otherwise.
#pragma once

#include <cstdint>

// Whether the progress line may be shown at all (standard error is a terminal).
bool progressWanted();
void progressBegin(const char* path, bool sizeKnown, uint64_t size);
void progressUpdate(uint64_t bytesRead);
void progressEnd();
