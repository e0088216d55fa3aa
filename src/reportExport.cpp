// The review page export. While a file is decoded its series are gathered
// per time bucket in flat memory (report/page.h); at its end the page is
// drawn, written under a temporary name and renamed once complete. A file
// that could not be read to its end gets no page, as with the other exports.
#include "reportExport.h"

#include <cstdio>
#include <string>

#include "fileOut.h"
#include "records.h"
#include "report/page.h"
#include "summary.h"

namespace {

std::string folder;
PageSeries series;

InertialNeed wantsInertial() {
    return InertialNeed::everything;
}

void reportBeginFile(const InputFile&) {
    pageSeriesReset(series);
}

void gather(const Record& r) {
    pageSeriesAdd(series, r);
}

const RecordSink reportRecords[kNumRecordTypes] = {gather, gather, gather, gather, gather, gather};


bool reportEndFile(const InputFile& in, const FileEnd& end) {
    if (end.readError) return true;  // the read error is reported once, by the input report
    const std::string page = renderPage(currentSummary(), series);
    OutFile f;
    const std::string path = joinPath(folder, std::string(in.name != nullptr ? in.name : "") + ".html");
    if (!outFileOpen(f, path)) {
        std::fprintf(stderr, "davore: cannot create %s: %s\n", f.tempPath.c_str(), f.error.c_str());
        return false;
    }
    outFileWrite(f, page.data(), page.size());
    if (!outFileClose(f)) {
        std::fprintf(stderr, "davore: cannot write %s: %s\n", f.path.c_str(), f.error.c_str());
        outFileDiscard(f);
        return false;
    }
    return true;
}

}  // namespace

void reportSetFolder(const char* dir) {
    folder = dir;
}

const Output reportOutput = {
    wantsInertial, reportBeginFile, reportRecords, ignoreInertialRun, ignoreUnknown, ignoreCutOff, reportEndFile,
    ignoreOpenError,
};
