// The review page's script (zoom.js beside this file), made into a C++
// source when the program is built.
#pragma once

namespace zarn {

extern const char kZoomScript[];

}  // namespace zarn
