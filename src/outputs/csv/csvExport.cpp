// CSV export. Every record of a kind becomes one row of that kind's file,
// valid or not, with the columns of the kind's schema (csvRow.h). A record
// with no time has both time columns empty. Unknown bytes and a cut-off
// record are damage, not data: they make no rows.
#include "outputs/csv/csvExport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "analysis/orientation.h"
#include "outputs/csv/csvRow.h"
#include "util/worker.h"

namespace zarn {

namespace {

// The header row of a kind's file in a run.
template <typename Field>
void addColumn(std::string& row, const Field& f) {
    if ((f.outputs & inCsv) == 0) return;
    if (!row.empty()) row += ',';
    row.append(f.name);
}

std::string headerRow(uint8_t type, SchemaOptions o) {
    std::string row;
    forEachRunField(type, o, [&](const RecordField& f) { addColumn(row, f); });
    row += '\n';
    return row;
}

std::string diveHeaderRow() {
    std::string row;
    for (const DiveField& f : diveFields()) addColumn(row, f);
    row += '\n';
    return row;
}

// Inertial rows are most of an export and cost most of its time, so they
// are formatted in batches on the worker's thread (the decoding thread
// helps when it falls behind) and written in the order they were filled.
constexpr size_t kBatchRecords = 8192;

struct Batch {
    std::vector<Record> records;
    std::vector<DbaValues> dba;  // of each record, with the dynamic body acceleration
    std::vector<const UnitCalibration*> cal;  // of each record, with the calibrated values
    std::unique_ptr<char[]> text;  // room for kBatchRecords rows, left uninitialised
    size_t length = 0;
    // With the angles: the valid quaternions' records of a few hundred rows
    // at a time, and their angles.
    std::vector<const Inertial*> valid;
    std::vector<Euler> angles;
    std::vector<Inertial> turned;  // those of a unit whose calibration gives a rotation, in the animal's frame
};

// A record's quaternion turned into the animal's frame, with its length, as
// the angles are made from it.
Inertial inAnimalFrame(const Inertial& in, const UnitCalibration& cal) {
    Inertial out = in;
    bodyQuaternion(cal, in.quat, out.quat);
    out.norm = std::sqrt(((out.quat[0] * out.quat[0] + out.quat[1] * out.quat[1]) + out.quat[2] * out.quat[2]) +
                         out.quat[3] * out.quat[3]);
    return out;
}

// The rows of the records of a batch; with the angles, those of the valid
// quaternions of each few hundred rows are worked out together first, while
// those records are still in the cache.
void formatBatch(Batch& b, SchemaOptions columns) {
    const bool angles = columns.angles;
    if (!b.text) b.text = std::make_unique_for_overwrite<char[]>(kBatchRecords * kMaxCsvRow);
    constexpr size_t kAngleRows = 256;
    char* p = b.text.get();
    UtcRenderer utc;
    for (size_t at = 0; at < b.records.size(); at += kAngleRows) {
        const std::span<const Record> rows(b.records.data() + at, std::min(kAngleRows, b.records.size() - at));
        if (angles) {
            b.valid.clear();
            b.turned.clear();
            b.turned.reserve(rows.size());
            for (size_t i = at; i < at + rows.size(); ++i) {
                const Record& r = b.records[i];
                if (!r.inertial.valid) continue;
                const UnitCalibration* cal = columns.calibrated ? b.cal[i] : nullptr;
                if (cal != nullptr && cal->hasRotation) {
                    b.turned.push_back(inAnimalFrame(r.inertial, *cal));
                    b.valid.push_back(&b.turned.back());
                } else {
                    b.valid.push_back(&r.inertial);
                }
            }
            b.angles.resize(b.valid.size());
            millionthsOfMany(b.valid.data(), b.valid.size(), b.angles.data());
        }
        const Euler* next = b.angles.data();
        for (size_t i = at; i < at + rows.size(); ++i) {
            const Record& r = b.records[i];
            Derived d;
            if (angles && r.inertial.valid) d.angles = next++;
            if (columns.dba) d.dba = &b.dba[i];
            if (columns.calibrated) d.cal = b.cal[i];
            const RecordRow row{r, d};
            p = csv::putFields<fields::kInertial>(p, row, utc);
            if (angles) p = csv::putFields<fields::kAngles>(p, row, utc, false);
            if (columns.dba) p = csv::putFields<fields::kDba>(p, row, utc, false);
            if (columns.calibrated) p = csv::putFields<fields::kCalInertial>(p, row, utc, false);
            *p++ = '\n';
        }
    }
    b.length = static_cast<size_t>(p - b.text.get());
}

class CsvOutput : public Output {
public:
    CsvOutput(const CsvOptions& options, Messages& messages)
        : opt_(options),
          messages_(messages),
          inertial_([columns = options.columns](std::unique_ptr<Batch>& b) { formatBatch(*b, columns); },
                    [this](std::unique_ptr<Batch>& b) {
                        if (inertialOut_ != nullptr) inertialOut_->write(b->text.get(), b->length);
                        b->records.clear();
                        b->dba.clear();
                        b->cal.clear();
                    },
                    {2, true}) {
        for (OutFile& f : files_) f.setWatch(opt_.watch);
    }

    InertialNeed inertialNeed() const override { return InertialNeed::records; }
    bool wantsDepth() const override { return opt_.columns.depth; }

    void begin(const InputFile& in) override {
        baseName_ = in.name != nullptr ? in.name : "";
        anyFailed_ = false;
        inertialOut_ = nullptr;
    }

    void row(const RecordRow& row) override {
        const Record& r = row.rec;
        switch (r.type) {
            case headerRecord: writeRow<fields::kHeader>(r.type, row); break;
            case markerRecord: writeRow<fields::kMarker>(r.type, row); break;
            case inertialRecord: addInertial(row); break;
            case pressureRecord:
                writeRow<fields::kPressure, fields::kPressureDepth, fields::kCalPressure>(r.type, row);
                break;
            case indexRecord: writeRow<fields::kIndex>(r.type, row); break;
            case systemRecord: writeRow<fields::kSystem, fields::kSystemDepth, fields::kCalSystem>(r.type, row); break;
        }
    }

    // The files of one input replace the whole set of an earlier export of
    // it, together or not at all: every kind's file is written, with its
    // header row only where the input had no such records, so that no file
    // of an older set survives beside the new ones; all are finished under
    // their temporary names before any gets its final name, and then they
    // are given their final names as one set.
    bool end(const InputFile&, const FileEnd& e, const RunResults& results) override {
        if (filling_ && !filling_->records.empty()) inertial_.post(std::move(filling_));
        inertial_.drain();
        if (e.readError || anyFailed_) {
            discardAll();
            return !anyFailed_;
        }
        if (opt_.columns.depth) {
            try {
                writeDives(results.dives);
            } catch (const SpillError& x) {
                // The dives past those in memory could not be read back.
                if (!anyFailed_) messages_.error(std::string("cannot write the dives of ") + baseName_ + ": " + x.what());
                anyFailed_ = true;
                discardAll();
                return false;
            }
        }
        std::vector<OutFile*> set;
        for (uint8_t t = 0; t < kNumFiles && !anyFailed_; ++t)
            if (t < kNumRecordTypes || opt_.columns.depth)
                if (OutFile* f = fileFor(t)) set.push_back(f);
        for (OutFile* f : set) {
            if (anyFailed_) break;
            if (!f->finish()) fail("cannot write ", *f);
        }
        OutFile* failed = nullptr;
        if (!anyFailed_ && !publishTogether(set, failed)) fail("cannot write ", *failed);
        discardAll();
        return !anyFailed_;
    }

private:
    static constexpr uint8_t kDivesFile = kNumRecordTypes;
    static constexpr uint8_t kNumFiles = kNumRecordTypes + 1;  // and the dives file

    void addInertial(const RecordRow& row) {
        if (fileFor(inertialRecord) == nullptr) return;
        if (!filling_) {
            filling_ = inertial_.reuse().value_or(nullptr);
            if (!filling_) {
                filling_ = std::make_unique<Batch>();
                filling_->records.reserve(kBatchRecords);
            }
        }
        filling_->records.push_back(row.rec);
        if (opt_.columns.dba) filling_->dba.push_back(row.derived.dba != nullptr ? *row.derived.dba : kNoDba);
        if (opt_.columns.calibrated) filling_->cal.push_back(row.derived.cal);
        if (filling_->records.size() == kBatchRecords) inertial_.post(std::move(filling_));
    }

    // The file for records of `type` (or the dives file), created with its
    // header row when the first row comes; null when it could not be
    // created.
    OutFile* fileFor(uint8_t type) {
        OutFile& f = files_[type];
        if (f.isOpen()) return &f;
        if (anyFailed_) return nullptr;  // this input's export has failed already
        const char* kind = type == kDivesFile ? "dives" : kKindNames[type];
        if (!f.open(opt_.folder, baseName_ + "." + kind + ".csv")) {
            fail("cannot create ", f);
            return nullptr;
        }
        const std::string header = type == kDivesFile ? diveHeaderRow() : headerRow(type, opt_.columns);
        f.out().write(header.data(), header.size());
        if (type == inertialRecord) inertialOut_ = &f.out();
        return &f;
    }

    void writeDives(const DiveResults& r) {
        OutFile* f = fileFor(kDivesFile);
        if (f == nullptr) return;
        r.forEach([&](const Dive& d) {
            char* line = f->out().reserve(kMaxCsvRow);
            char* p = csv::putFields<fields::kDives>(line, d, utc_);
            *p++ = '\n';
            f->out().commit(static_cast<size_t>(p - line));
        });
    }

    // One row of a record of `type`: the kind's fields, its depth where the
    // run gives depths, and its calibrated values where the run calibrates.
    template <const auto& Fields, const auto&... DepthAndCal>
    void writeRow(uint8_t type, const RecordRow& row) {
        OutFile* f = fileFor(type);
        if (f == nullptr) return;
        char* line = f->out().reserve(kMaxCsvRow);
        char* p = csv::putFields<Fields>(line, row, utc_);
        if constexpr (sizeof...(DepthAndCal) == 2) p = putExtras<DepthAndCal...>(p, row);
        *p++ = '\n';
        f->out().commit(static_cast<size_t>(p - line));
    }

    template <const auto& Depth, const auto& Cal>
    char* putExtras(char* p, const RecordRow& row) {
        if (opt_.columns.depth) p = csv::putFields<Depth>(p, row, utc_, false);
        if (opt_.columns.calibrated) p = csv::putFields<Cal>(p, row, utc_, false);
        return p;
    }

    void discardAll() {
        for (OutFile& f : files_) f.discard();
    }

    // The first failure of this input's files, said once.
    void fail(const char* what, const OutFile& f) {
        if (!anyFailed_) messages_.error(what + f.path() + ": " + f.error());
        anyFailed_ = true;
    }

    CsvOptions opt_;
    Messages& messages_;
    std::string baseName_;  // the input's export name
    OutFile files_[kNumFiles];
    bool anyFailed_ = false;  // a file of this input could not be created or written
    UtcRenderer utc_;         // of the rows written on this thread
    Writer* inertialOut_ = nullptr;
    std::unique_ptr<Batch> filling_;  // the decoding thread's
    Worker<std::unique_ptr<Batch>> inertial_;  // last: its thread stops before the files go
};

}  // namespace

std::unique_ptr<Output> makeCsvOutput(const CsvOptions& options, Messages& messages) {
    return std::make_unique<CsvOutput>(options, messages);
}

std::vector<std::string> csvFileNames(const std::string& name, const CsvOptions& options) {
    std::vector<std::string> names;
    for (const char* kind : kKindNames) names.push_back(name + "." + kind + ".csv");
    if (options.columns.depth) names.push_back(name + ".dives.csv");
    return names;
}

}  // namespace zarn
