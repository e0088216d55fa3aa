// What the program does when a signal stops it while it writes files: the
// temporary files of the outputs that are still there are removed, and the
// program then ends by the same signal, so that its caller sees why it
// ended. Signals that stop a run are caught: SIGINT, SIGTERM, SIGHUP,
// SIGPIPE and SIGXCPU; one that was ignored when the program started stays
// ignored. SIGXFSZ is ignored by the command line instead: a write past the
// file-size limit fails as any failed write does. SIGKILL cannot be caught: what it leaves has the
// temporary files' one pattern (util/fileOut.h).
#pragma once

#include "util/fileOut.h"

namespace zarn {

// Installs the handlers once and returns the watch to give the outputs.
// The program's own state, kept here in the command line and not in the
// library, which touches no signal.
TempFileWatch& installTempFileCleanup();

}  // namespace zarn
