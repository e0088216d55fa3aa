// The dynamic body acceleration of a run's inertial records (dba.h), as an
// analysis: it sees each record before the outputs, holds the inertial
// records its window needs, and hands each on with its values to the run's
// row feed (setRows), in order. It also gathers the mean VeDBA of each hour
// of the recording (UTC clock hours) and, from the dive analysis's dives at
// the input's end, of each dive.
//
// A dive's mean is of the records of the seconds that begin within it (from
// its start, inclusive, to its end, exclusive): the records' VeDBA is
// summed per second as the records come, and those sums kept in bounded
// memory (util/spill.h) until the dives are known.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "analysis/calibration.h"
#include "analysis/dba.h"
#include "analysis/dives.h"
#include "decode/decoder.h"
#include "util/spill.h"

namespace zarn {

struct DbaOptions {
    double windowS = kDefaultDbaWindow;
    AccTransform transform;  // from counts to the unit DBA is given in
    const char* units = "1";  // that unit, as the outputs write it
};

// A mean of VeDBA over some records.
struct VedbaMean {
    uint64_t records = 0;
    double mean = 0;  // in the acceleration's unit; nothing while records is 0
};
struct VedbaHour {
    double start = 0;  // seconds since 1970, a whole hour
    VedbaMean vedba;
};
struct VedbaDive {
    uint64_t number = 0;
    VedbaMean vedba;
};

constexpr size_t kMaxDbaHours = 10000;

struct DbaResults {
    VedbaMean all;                 // every record with a value
    std::vector<VedbaHour> hours;  // in time order, the first kMaxDbaHours hours met
    uint64_t recordsPastHours = 0;  // records with a value in hours past those
    std::vector<VedbaDive> dives;   // of the dive analysis's kept dives, in their order
    std::string error;              // why the dives' means could not be made; empty when they were
};

class DbaAnalysis : public Sink {
public:
    // `dives`: a sink that ends before this one, whose dives get their
    // means; may be null.
    DbaAnalysis(const DbaOptions& options, const DiveAnalysis* dives);

    using Rows = std::function<void(const Record&, const DbaValues&)>;
    // With a calibration, the values are in its unit and the animal's axes
    // (the unit's block as each file header names it; NaN under a header of
    // a unit it has no block for), rather than the options' transform.
    void setCalibration(const Calibration* c) { calibration_ = c; }
    // Where each inertial record goes with its values; may be left unset.
    void setRows(Rows rows) { rows_ = std::move(rows); }

    InertialNeed inertialNeed() const override { return InertialNeed::records; }
    void begin(const InputFile& in) override;
    void record(const Record& r) override;
    bool end(const InputFile& in, const FileEnd& e) override;
    void openError(const InputFile& in, int err) override;

    const DbaOptions& options() const { return opt_; }
    // Complete from this sink's end on, until the next input begins.
    const DbaResults& results() const { return res_; }

private:
    // The VeDBA summed over the records of one second, in millionths.
    struct SecondSum {
        double second;
        double sum;
        uint64_t records;
    };
    // When a record was taken, which is all the means need of it.
    struct Moment {
        double time;
        bool hasTime;
    };
    template <typename Visit>
    void withWindow(Visit visit);
    void take(bool hasTime, double time, double vedba);
    void closeSecond();
    void meansOfDives();

    DbaOptions opt_;
    const DiveAnalysis* dives_;
    Rows rows_;
    const Calibration* calibration_ = nullptr;
    // With rows to feed, the window holds the records; without, only their
    // times, and works out VeDBA alone.
    DbaWindow<Record> rowsWindow_;
    DbaWindow<Moment, true> meansWindow_;
    std::map<double, VedbaMean> hours_;  // by the hour's start: the sum of millionths in mean until the end
    VedbaMean* hour_ = nullptr;          // the latest record's hour's entry; null: none (no room)
    double hourStart_ = 0;               // and its start
    SecondSum second_{0, 0, 0};  // the second being summed (records 0: none)
    Spill<SecondSum> seconds_;
    DbaResults res_;
};

}  // namespace zarn
