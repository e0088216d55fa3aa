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

// With the angles: the valid quaternions' records of a few hundred rows at
// a time, and their angles.
struct AngleScratch {
    std::vector<const Inertial*> valid;
    std::vector<Euler> angles;
    std::vector<Inertial> turned;  // those of a unit whose calibration gives a rotation, in the animal's frame
};
constexpr size_t kAngleRows = 256;

// A record's quaternion turned into the animal's frame, with its length, as
// the angles are made from it.
Inertial inAnimalFrame(const Inertial& in, const UnitCalibration& cal) {
    Inertial out = in;
    bodyQuaternion(cal, in.quat, out.quat);
    out.norm = std::sqrt(((out.quat[0] * out.quat[0] + out.quat[1] * out.quat[1]) + out.quat[2] * out.quat[2]) +
                         out.quat[3] * out.quat[3]);
    return out;
}

// The rows of inertial `records` from `p` (room for kMaxCsvRow each);
// returns their end. With the angles, those of the valid quaternions of
// each few hundred rows are worked out together first, while those records
// are still in the cache (each angle is worked out alone, so how the rows
// are grouped makes no difference to it). `dba`: with the dynamic body
// acceleration, the values of each record; `cal`: with the calibrated
// values, the calibration of each record's unit (null: none), whose
// rotation, if any, turns the angles into the animal's.
char* putInertialRows(std::span<const Record> records, const DbaValues* dba, const UnitCalibration* const* cal,
                      SchemaOptions columns, AngleScratch& s, UtcRenderer& utc, char* p) {
    const bool angles = columns.angles;
    for (size_t at = 0; at < records.size(); at += kAngleRows) {
        const std::span<const Record> rows = records.subspan(at, std::min(kAngleRows, records.size() - at));
        if (angles) {
            s.valid.clear();
            s.turned.clear();
            s.turned.reserve(rows.size());
            for (size_t i = at; i < at + rows.size(); ++i) {
                const Record& r = records[i];
                if (!r.inertial.valid) continue;
                const UnitCalibration* c = columns.calibrated ? cal[i] : nullptr;
                if (c != nullptr && c->hasRotation) {
                    s.turned.push_back(inAnimalFrame(r.inertial, *c));
                    s.valid.push_back(&s.turned.back());
                } else {
                    s.valid.push_back(&r.inertial);
                }
            }
            s.angles.resize(s.valid.size());
            millionthsOfMany(s.valid.data(), s.valid.size(), s.angles.data());
        }
        const Euler* next = s.angles.data();
        for (size_t i = at; i < at + rows.size(); ++i) {
            const Record& r = records[i];
            Derived d;
            if (angles && r.inertial.valid) d.angles = next++;
            if (columns.dba) d.dba = &dba[i];
            if (columns.calibrated) d.cal = cal[i];
            const RecordRow row{r, d};
            p = csv::putFields<fields::kInertial>(p, row, utc);
            if (angles) p = csv::putFields<fields::kAngles>(p, row, utc, false);
            if (columns.dba) p = csv::putFields<fields::kDba>(p, row, utc, false);
            if (columns.calibrated) p = csv::putFields<fields::kCalInertial>(p, row, utc, false);
            *p++ = '\n';
        }
    }
    return p;
}

struct Batch {
    std::vector<Record> records;
    std::vector<DbaValues> dba;  // of each record, with the dynamic body acceleration
    std::vector<const UnitCalibration*> cal;  // of each record, with the calibrated values
    std::unique_ptr<char[]> text;  // room for kBatchRecords rows, left uninitialised
    size_t length = 0;
    AngleScratch scratch;
};

void formatBatch(Batch& b, SchemaOptions columns) {
    if (!b.text) b.text = std::make_unique_for_overwrite<char[]>(kBatchRecords * kMaxCsvRow);
    UtcRenderer utc;
    b.length = static_cast<size_t>(putInertialRows(b.records, b.dba.data(), b.cal.data(), columns, b.scratch, utc, b.text.get()) -
                                   b.text.get());
}

// A row's depth and calibrated values, each where the run gives them.
template <const auto& Depth, const auto& Cal>
char* putExtras(char* p, const RecordRow& row, UtcRenderer& utc, SchemaOptions columns) {
    if (columns.depth) p = csv::putFields<Depth>(p, row, utc, false);
    if (columns.calibrated) p = csv::putFields<Cal>(p, row, utc, false);
    return p;
}

// One row of a record other than an inertial one: the kind's fields, its
// depth where the run gives depths, and its calibrated values where the run
// calibrates (`columns`).
template <const auto& Fields, const auto&... DepthAndCal>
char* putRow(char* p, const RecordRow& row, UtcRenderer& utc, SchemaOptions columns) {
    p = csv::putFields<Fields>(p, row, utc);
    if constexpr (sizeof...(DepthAndCal) == 2) p = putExtras<DepthAndCal...>(p, row, utc, columns);
    *p++ = '\n';
    return p;
}

// Text that grows as rows are added; its room is left uninitialised.
class TextBuffer {
public:
    char* reserve(size_t n) {
        if (capacity_ - length_ < n) grow(n);
        return data_.get() + length_;
    }
    void commit(const char* end) { length_ = static_cast<size_t>(end - data_.get()); }
    const char* data() const { return data_.get(); }
    size_t size() const { return length_; }
    void clear() { length_ = 0; }

private:
    void grow(size_t n) {
        const size_t capacity = std::max(capacity_ * 2, length_ + n);
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (length_ != 0) std::memcpy(data.get(), data_.get(), length_);
        data_ = std::move(data);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    size_t length_ = 0, capacity_ = 0;
};

// The part of the CSV output for one chunk (chunked decoding): its rows
// formatted on the chunk's thread, each kind's into a buffer of its own,
// which the merge writes to the kind's file. Rows that wait for their
// depths are not here: the run holds them, and they come to the output
// itself at the input's end. The dynamic body acceleration needs the
// records before a chunk's: with it, the run decodes in order.
class CsvPart : public Output {
public:
    explicit CsvPart(SchemaOptions columns) : columns_(columns) { inertial_.reserve(kAngleRows); }

    InertialNeed inertialNeed() const override { return InertialNeed::records; }
    bool wantsDepth() const override { return columns_.depth; }

    void row(const RecordRow& row) override {
        const Record& r = row.rec;
        switch (r.type) {
            case headerRecord: put<fields::kHeader>(row); break;
            case markerRecord: put<fields::kMarker>(row); break;
            case inertialRecord:
                inertial_.push_back(r);
                if (inertial_.size() == kAngleRows) formatInertial();
                break;
            case pressureRecord: put<fields::kPressure, fields::kPressureDepth, fields::kCalPressure>(row); break;
            case indexRecord: put<fields::kIndex>(row); break;
            case systemRecord: put<fields::kSystem, fields::kSystemDepth, fields::kCalSystem>(row); break;
        }
    }

    // The rows of each kind of record, once the chunk is done; empty after
    // clear.
    const TextBuffer& rows(uint8_t type) {
        if (type == inertialRecord && !inertial_.empty()) formatInertial();
        return text_[type];
    }
    void clear() {
        for (TextBuffer& t : text_) t.clear();
    }

private:
    template <const auto& Fields, const auto&... Depth>
    void put(const RecordRow& row) {
        TextBuffer& t = text_[row.rec.type];
        t.commit(putRow<Fields, Depth...>(t.reserve(kMaxCsvRow), row, utc_, columns_));
    }

    void formatInertial() {
        TextBuffer& t = text_[inertialRecord];
        t.commit(putInertialRows(inertial_, nullptr, nullptr, columns_, scratch_, utc_, t.reserve(inertial_.size() * kMaxCsvRow)));
        inertial_.clear();
    }

    SchemaOptions columns_;
    TextBuffer text_[kNumRecordTypes];
    std::vector<Record> inertial_;  // those whose rows are not yet formatted
    AngleScratch scratch_;
    UtcRenderer utc_;
};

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

    std::unique_ptr<Output> makePart() override {
        // The dynamic body acceleration needs the records before a chunk's,
        // and a record's calibration is that of the latest header's unit:
        // with either, the run decodes in order.
        if (opt_.columns.dba || opt_.columns.calibrated) return nullptr;
        return std::make_unique<CsvPart>(opt_.columns);
    }

    // A chunk's rows, after those of the chunks before it. Every row of a
    // chunked input comes through its parts (those held for their depths
    // come at the end), so no batch of inertial rows is on its way here.
    void merge(Output& o) override {
        CsvPart& part = static_cast<CsvPart&>(o);
        for (uint8_t t = 0; t < kNumRecordTypes; ++t) {
            const TextBuffer& rows = part.rows(t);
            if (rows.size() == 0) continue;
            if (OutFile* f = fileFor(t)) f->out().write(rows.data(), rows.size());
        }
        part.clear();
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

    // One row of a record of `type`: the kind's fields, and its depth where
    // the run gives depths.
    template <const auto& Fields, const auto&... Depth>
    void writeRow(uint8_t type, const RecordRow& row) {
        OutFile* f = fileFor(type);
        if (f == nullptr) return;
        char* line = f->out().reserve(kMaxCsvRow);
        f->out().commit(static_cast<size_t>(putRow<Fields, Depth...>(line, row, utc_, opt_.columns) - line));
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
