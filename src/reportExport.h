// The review page export: for each input, DIR/<name>.html, one
// self-contained page that shows the recording as charts with its summary.
#pragma once

#include "davore.h"

// Needs the summary output (summary.h) added before it: the page reads the
// finished summary of each input at its end.
extern const Output reportOutput;
// The folder the pages go to.
void reportSetFolder(const char* dir);
