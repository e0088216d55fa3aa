// The command-line front end; returns the exit status.
#pragma once

namespace zarn {

int davoreMain(int argc, char** argv);

}  // namespace zarn
