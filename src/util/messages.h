// Where the library says what went wrong with an output or an input: one
// line each, without the program's name or a line end. The library writes
// to no stream of its own; the command line prints these lines on standard
// error, the Python module turns them into warnings.
#pragma once

#include <string>

namespace zarn {

class Messages {
public:
    virtual ~Messages() = default;
    virtual void error(const std::string& line) = 0;
};

}  // namespace zarn
