// The text output: the lines each mode prints for every record, the pending
// count of inertial records, and the totals of each file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "decode/decoder.h"
#include "format/render.h"
#include "util/writer.h"

namespace zarn {

// The text modes, from the command line. Each flag is 0 when off and 0xFFFF
// when its option was given.
struct RunOptions {
    uint16_t printDataRecs = 0;  // -d: print every valid inertial record
    uint16_t totalsOnly = 0;     // -t: totals only (and header lines)
    uint16_t pressOnly = 0;      // -p: pressure (and index) records only
    uint16_t sysRecOnly = 0;     // -s: system (and index) records only

    // The flags of the options given.
    static RunOptions of(bool d, bool t, bool p, bool s) {
        const auto flag = [](bool on) { return static_cast<uint16_t>(on ? 0xFFFF : 0); };
        return RunOptions{flag(d), flag(t), flag(p), flag(s)};
    }
};

class TextOutput : public Sink {
public:
    TextOutput(const RunOptions& options, Writer& out);

    InertialNeed inertialNeed() const override;
    void begin(const InputFile& in) override;
    void record(const Record& r) override { (this->*rcdFunc[r.type])(r); }
    void inertialRun(uint64_t n) override;
    void unknown(const UnknownByte& u) override;
    void cutOff(const CutOff& c) override;
    bool end(const InputFile& in, const FileEnd& e) override;
    void openError(const InputFile& in, int err) override;
    // A part formats a chunk's lines into memory; the merge writes them in
    // turn, and prints there the count line that ends the count pending
    // from the chunks before (the part cannot know it).
    std::unique_ptr<Sink> makePart() override;
    void merge(Sink& part) override;

    // The counters of the current file.
    uint64_t totDataRecs() const { return totDataRecs_; }
    uint64_t deletedDataRecs() const { return deletedDataRecs_; }

private:
    // A part's lines, held in its writer's buffer.
    struct Memory {
        Writer writer;
        Memory() { writer.holdInMemory(); }
    };
    TextOutput(const RunOptions& options, std::unique_ptr<Memory> memory);
    bool printsCounts() const;

    // Prints the pending data-record count, if any is due.
    void checkDataRecs();
    bool decodesDataRecs() const;

    void printFileHdr(const Record& r);
    void printSecMarker(const Record& r);
    void printData(const Record& r);
    void printPressure(const Record& r);
    void printIndexRcd(const Record& r);
    void printSysRcd(const Record& r);

    using RecordHandler = void (TextOutput::*)(const Record&);
    static constexpr RecordHandler rcdFunc[kNumRecordTypes] = {
        &TextOutput::printFileHdr,  &TextOutput::printSecMarker, &TextOutput::printData,
        &TextOutput::printPressure, &TextOutput::printIndexRcd,  &TextOutput::printSysRcd,
    };

    RunOptions opt_;
    std::unique_ptr<Memory> memory_;  // a part's only
    Writer& out_;
    // A part: where its first count line is due (in the lines held), and
    // the records counted before it; the count line there is the merge's.
    bool part_ = false;
    bool countDue_ = false;
    size_t countAt_ = 0;
    uint64_t countBefore_ = 0;
    bool headerSeen_ = false;  // a part: duration_ is this chunk's
    // numDataRecs is pending until the next count line; the others describe
    // the current file. duration is the last file header's dur in ms.
    uint64_t numDataRecs_ = 0;
    uint64_t totDataRecs_ = 0;
    uint64_t deletedDataRecs_ = 0;
    uint64_t duration_ = 0;
    DayCache days_;  // of the lines printed every second
};

}  // namespace zarn
