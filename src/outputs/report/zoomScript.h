// The review page's script (zoom.js beside this file) and the charting
// library it draws with (third_party/uplot: its script and its style), made
// into C++ sources when the program is built.
#pragma once

namespace zarn {

extern const char kZoomScript[];
extern const char kChartLibrary[];
extern const char kChartLibraryStyle[];

}  // namespace zarn
