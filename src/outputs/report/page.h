// The review page of one recording: a single HTML file with inline CSS and
// script (nothing fetched) that shows the title, the summary as tables and
// the charts of the recording on one UTC time axis. The program writes the
// tables, each chart's element with the range of its values, and the
// charts' descriptions with the series they draw; the page's script draws
// them with the charting library embedded beside it, for any stretch of
// time, from the series carried in the page.
//
// Its parts: the series gathered while decoding (pageSeries.h), the tables
// (summaryTables.h), the time charts' descriptions (timeCharts.h, each
// chart's element from chart.h, sized and coloured as chartGeometry.h
// says), the damage strip (damageStrip.h), the series packed for the script
// (pageData.h, zoomData.h) and the script itself (zoom.js).
#pragma once

#include <string>
#include <vector>

#include "outputs/report/pageSeries.h"

namespace zarn {

struct RecordingSummary;

// The whole page, in pieces to be written one after another (the series'
// data, most of it, is one of them, as it was made on another thread); the
// quaternion band is drawn with the summary's epsilon.
std::vector<std::string> renderPage(const RecordingSummary& s, const PageSeries& d);

}  // namespace zarn
