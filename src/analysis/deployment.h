// A deployment: the files one unit wrote one after another, analysed as one
// timeline. Their pressure readings are fed, file after file in the order
// of their start, to one DiveAnalysis, each file's offsets moved on by the
// bytes of the files before it; the surface level and the dives are then
// those of the whole deployment, a dive that goes on from one file into
// the next is one dive, and each file's outputs take their part of it
// (TimelineSlice).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/dives.h"
#include "decode/decoder.h"
#include "decode/partLog.h"

namespace zarn {

struct DeploymentFile {
    std::string path;
    size_t input = 0;        // its place among the inputs as given
    uint16_t unit = 0;       // from its header
    double headerStart = 0;  // s since 1970, from its header
    uint64_t bytes = 0;      // read in the timeline's pass
    bool timed = false;      // it has records with a time:
    double first = 0, last = 0;  // the first and last of them, s since 1970
};

// Where the next file starts more than kDeploymentGapS after the last
// record of the one before: the unit was not recording.
struct DeploymentGap {
    size_t after = 0;  // the file before it, by its place in the deployment
    double from = 0, to = 0;  // s since 1970
};
inline constexpr double kDeploymentGapS = 2.0;

struct Deployment {
    std::vector<DeploymentFile> files;  // in the order of their start
    std::vector<uint64_t> bases;        // where each file starts in the timeline, and where the last ends
    std::vector<DeploymentGap> gaps;
    std::unique_ptr<DiveAnalysis> dives;  // the timeline's, ended
    bool analysed = false;                // the pass over the files is done

    TimelineSlice slice(size_t file) const { return TimelineSlice{dives.get(), &bases, file}; }
    // The dives that have readings in more than one file.
    uint64_t divesAcross() const;
};

// Feeds the files of a deployment, one after the other, to the timeline's
// DiveAnalysis, and notes each file's bytes and times.
class TimelineFeed : public Sink {
public:
    explicit TimelineFeed(Deployment& d) : d_(d) {}
    // The next input is the deployment's file `file`; the files before it are done.
    void nextFile(size_t file);
    // Every file is done: the timeline's analysis ends.
    bool finish();

    InertialNeed inertialNeed() const override { return InertialNeed::none; }
    void record(const Record& r) override;
    void unknown(const UnknownByte& u) override;
    bool end(const InputFile& in, const FileEnd& e) override;
    std::unique_ptr<Sink> makePart() override {
        return std::make_unique<PartLog>(InertialNeed::none, false,
                                         (1u << pressureRecord) | (1u << markerRecord) | (1u << headerRecord), true);
    }
    void merge(Sink& part) override { static_cast<PartLog&>(part).replay(*this); }

private:
    Deployment& d_;
    size_t file_ = 0;
    uint64_t base_ = 0;
    bool readError_ = false;
};

}  // namespace zarn
