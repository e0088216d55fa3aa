// The series carried in the review page for its script: packed (zoomData.h)
// and compressed (deflateStream.h) on two background threads while the
// page's charts are drawn.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outputs/report/pageSeries.h"
#include "outputs/report/timeCharts.h"
#include "util/worker.h"

namespace zarn {

// A task, on a background thread of its own: run() hands it over, wait()
// returns once it is done (and throws what it threw). Built on Worker, one
// job at a time; like a Worker, used from one thread.
class Background {
public:
    using Task = std::function<void()>;
    Background() : worker_([](Task& t) { t(); }, {1, false}) {}
    void run(Task task) { worker_.post(std::move(task)); }
    void wait() { worker_.drain(); }

private:
    Worker<Task> worker_;
};

// The packed series: their description (what the script needs to read
// them) and their data, compressed, as base64.
struct PackedSeries {
    nlohmann::ordered_json groups;
    std::string base64;
};

// Packs and compresses the series of d over `span`, started at once on
// background threads; get() waits for them. d must not change meanwhile.
class SeriesPacking {
public:
    SeriesPacking(const PageSeries& d, const Span& span);
    PackedSeries get();

private:
    PackedSeries packed_;
    Background thread_;  // last: it ends before what it fills goes
};

// The JSON object the page's script reads (its element "series"): the
// view, the chart descriptions, the damage rows and the packed series. In
// three pieces, the series' data (most of it) the middle one: the first is
// appended to the last piece of `page`, the other two are pieces of their
// own after it.
void appendSeriesJson(std::vector<std::string>& page, const RecordingSummary& s,
                      const PageSeries& d, const Span& span, const nlohmann::ordered_json& charts,
                      const nlohmann::ordered_json& damage, const NormLook& norm, PackedSeries& packed);

}  // namespace zarn
