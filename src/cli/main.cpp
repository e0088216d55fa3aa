#include "cli/davoreMain.h"

#include <csignal>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // Lines end in "\n" on every system: no "\r" added on the way out.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#else
    // A write past the file-size limit (ulimit -f) fails with EFBIG, as any
    // failed write, instead of ending the program by SIGXFSZ: the file is
    // given up with a message, the status is 1 and the next input is
    // exported.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    return zarn::davoreMain(argc, argv);
}
