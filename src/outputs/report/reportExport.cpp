// The review page export. While a file is decoded its series are gathered
// per time bucket in flat memory (page.h); at its end the page is drawn,
// written under a temporary name and renamed once complete. A file that
// could not be read to its end gets no page, as with the other exports.
#include "outputs/report/reportExport.h"

#include "outputs/report/page.h"
#include "util/fileOut.h"

namespace zarn {

namespace {

class ReportOutput : public Sink {
public:
    ReportOutput(const std::string& folder, const SummaryOutput& summary, Messages& messages, TempFileWatch* watch)
        : folder_(folder), summary_(summary), messages_(messages), watch_(watch) {}

    InertialNeed inertialNeed() const override { return InertialNeed::records; }
    void begin(const InputFile&) override { pageSeriesReset(series_); }
    void record(const Record& r) override { pageSeriesAdd(series_, r); }

    bool end(const InputFile& in, const FileEnd& e) override {
        if (e.readError) return true;  // the read error is reported once, with the input
        pageSeriesFinish(series_);
        const std::vector<std::string> page = renderPage(summary_.summary(), series_);
        OutFile f(watch_);
        if (!f.open(folder_, std::string(in.name != nullptr ? in.name : "") + ".html")) {
            messages_.error("cannot create " + f.path() + ": " + f.error());
            return false;
        }
        for (const std::string& piece : page) f.out().write(piece);
        if (!f.close()) {
            messages_.error("cannot write " + f.path() + ": " + f.error());
            return false;
        }
        return true;
    }

private:
    std::string folder_;
    const SummaryOutput& summary_;
    Messages& messages_;
    TempFileWatch* watch_;
    PageSeries series_;
};

}  // namespace

std::unique_ptr<Sink> makeReportOutput(const std::string& folder, const SummaryOutput& summary, Messages& messages,
                                       TempFileWatch* watch) {
    return std::make_unique<ReportOutput>(folder, summary, messages, watch);
}

}  // namespace zarn
