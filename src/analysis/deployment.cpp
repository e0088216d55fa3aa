/*
 * Feeds the files of a deployment, in their order, to one dive analysis as a single timeline.
 * nextFile(0) restarts that analysis and its bases. record and unknown shift each offset by the
 * bytes of the files already ended, and end adds each file's size to that running base. finish
 * then finds the recording gaps, fills out the bases and ends the analysis.
 */
#include "analysis/deployment.h"

#include <algorithm>

namespace zarn {

uint64_t Deployment::divesAcross() const {
    uint64_t n = 0;
    if (!dives) return 0;
    dives->results().forEach([&](const Dive& d) {
        // With the offsets mapped back to per-file ones, a dive counts when its first and last
        // readings fall in different files.
        const Dive x = localDive(d, bases);
        if (x.firstFile != x.lastFile) ++n;
    });
    return n;
}

void TimelineFeed::nextFile(size_t file) {
    if (file == 0) {
        d_.dives->begin(InputFile{});
        base_ = 0;
        readError_ = false;
        d_.bases.assign(1, 0);
    }
    file_ = file;
}

void TimelineFeed::record(const Record& r) {
    DeploymentFile& f = d_.files[file_];
    if (r.hasTime) {
        // The first timed record sets both bounds, so min and max never compare against the
        // initial 0.
        if (!f.timed) f.first = f.last = r.time;
        f.timed = true;
        f.first = std::min(f.first, r.time);
        f.last = std::max(f.last, r.time);
    }
    // Every timed record widens the file's time span, but only pressure records reach the dive
    // analysis.
    if (r.type != pressureRecord) return;
    Record moved = r;
    moved.offset += base_;
    d_.dives->record(moved);
}

void TimelineFeed::unknown(const UnknownByte& u) {
    UnknownByte moved = u;
    moved.offset += base_;
    d_.dives->unknown(moved);
}

bool TimelineFeed::end(const InputFile&, const FileEnd& e) {
    d_.files[file_].bytes = e.bytes;
    readError_ = readError_ || e.readError;
    base_ += e.bytes;
    d_.bases.push_back(base_);
    return true;
}

bool TimelineFeed::finish() {
    // The gaps between files, where the unit was not recording.
    d_.gaps.clear();
    const DeploymentFile* before = nullptr;
    for (size_t i = 0; i < d_.files.size(); ++i) {
        const DeploymentFile& f = d_.files[i];
        if (!f.timed) continue;
        // Example: a file ending at 100.0 s and the next timed file starting at 103.0 s gives 3 s,
        // which is more than 2 s, so a gap is recorded after the earlier file.
        if (before != nullptr && f.first - before->last > kDeploymentGapS)
            d_.gaps.push_back(DeploymentGap{static_cast<size_t>(before - d_.files.data()), before->last, f.first});
        before = &f;
    }
    // Files whose end never came get the final base, so slice(file) can read both bases[file] and
    // bases[file + 1].
    d_.bases.resize(d_.files.size() + 1, base_);
    const bool ok = d_.dives->end(InputFile{}, FileEnd{base_, readError_, 0});
    d_.analysed = true;
    return ok;
}

}  // namespace zarn
