// The review page's damage strip: one row per kind of damage (gaps between
// markers, duplicate or backward markers, off-rate seconds, unknown bytes,
// the cut-off record), marked where it happened on the recording's time
// axis.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "outputs/report/timeCharts.h"
#include "outputs/summary/summary.h"

namespace zarn {

// The strip as a figure, appended to html; each row's colour and the times
// marked appended to `rowsJson`, for the page's script.
void damageStrip(std::string& html, const RecordingSummary& s, const Span& span, nlohmann::ordered_json& rowsJson);

}  // namespace zarn
