// The review page export. While a file is decoded its series are gathered
// per time bucket in flat memory (page.h); at its end the page is drawn,
// written under a temporary name and renamed once complete. A file that
// could not be read to its end gets no page, as with the other exports.
#include "outputs/report/reportExport.h"

#include "outputs/report/page.h"
#include "util/fileOut.h"

namespace zarn {

namespace {

class ReportOutput : public Output {
public:
    ReportOutput(const std::string& folder, Messages& messages, TempFileWatch* watch)
        : folder_(folder), messages_(messages), watch_(watch) {}

    InertialNeed inertialNeed() const override { return InertialNeed::records; }
    void begin(const InputFile&) override { pageSeriesReset(series_); }
    void row(const RecordRow& r) override { pageSeriesAdd(series_, r.rec); }

    bool end(const InputFile& in, const FileEnd& e, const RunResults& results) override {
        if (e.readError) return true;  // the read error is reported once, with the input
        pageSeriesFinish(series_);
        const std::vector<std::string> page = renderPage(results.summary, series_);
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
    Messages& messages_;
    TempFileWatch* watch_;
    PageSeries series_;
};

}  // namespace

std::unique_ptr<Output> makeReportOutput(const std::string& folder, Messages& messages, TempFileWatch* watch) {
    return std::make_unique<ReportOutput>(folder, messages, watch);
}

}  // namespace zarn
