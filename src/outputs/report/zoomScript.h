// The review page's own script: it redraws the charts for any stretch of
// time from the series carried in the page.
#pragma once

namespace zarn {

extern const char* const kZoomScript;

}  // namespace zarn
