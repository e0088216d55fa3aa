// The review page of one recording: a single HTML file with inline CSS, SVG
// and a script of its own (nothing fetched) that shows the title, the
// summary as tables and the charts of the recording on one UTC time axis.
// Without script the charts show the whole recording; the script redraws
// them for any stretch of time, from the series carried in the page.
//
// Its parts: the series gathered while decoding (pageSeries.h), the tables
// (summaryTables.h), the time charts (timeCharts.h, drawn with chart.h and
// laid out as chartGeometry.h says), the damage strip (damageStrip.h), the
// series packed for the script (pageData.h, zoomData.h) and the script
// itself (zoom.js).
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
