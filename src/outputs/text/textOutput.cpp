// The text output. The lines that come every second or more often are built
// in place in the writer's buffer with the exact number writers; each shows
// the printf format it equals. The rare ones go through printf.
#include "outputs/text/textOutput.h"

#include <cinttypes>
#include <cstring>

#include "format/render.h"
#include "util/numberFormat.h"

namespace zarn {

namespace {

// Appends a string literal.
template <size_t N>
char* putText(char* out, const char (&text)[N]) {
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

// Appends "MM/DD/YYYY hh:mm:ss" of a 32-bit time.
char* putDateTime(char* out, DayCache& days, uint32_t secs) {
    renderDateTime(out, days.breakDown(secs));
    return out + 19;
}

// Room for the longest line built in place: the system line.
constexpr size_t kMaxLine = 200;

}  // namespace

TextOutput::TextOutput(const RunOptions& options, Writer& out) : opt_(options), out_(out) {}

TextOutput::TextOutput(const RunOptions& options, std::unique_ptr<Memory> memory)
    : opt_(options), memory_(std::move(memory)), out_(memory_->writer), part_(true) {}

std::unique_ptr<Sink> TextOutput::makePart() {
    return std::unique_ptr<Sink>(new TextOutput(opt_, std::make_unique<Memory>()));
}

void TextOutput::merge(Sink& sink) {
    TextOutput& part = static_cast<TextOutput&>(sink);
    const std::string_view text = part.memory_->writer.held();
    if (!part.countDue_) {
        out_.write(text.data(), text.size());
        numDataRecs_ += part.numDataRecs_;
    } else {
        out_.write(text.data(), part.countAt_);
        numDataRecs_ += part.countBefore_;
        checkDataRecs();
        out_.write(text.data() + part.countAt_, text.size() - part.countAt_);
        numDataRecs_ += part.numDataRecs_;
    }
    totDataRecs_ += part.totDataRecs_;
    deletedDataRecs_ += part.deletedDataRecs_;
    if (part.headerSeen_) duration_ = part.duration_;
    part.memory_->writer.clearHeld();
    part.numDataRecs_ = part.totDataRecs_ = part.deletedDataRecs_ = part.duration_ = 0;
    part.countDue_ = part.headerSeen_ = false;
    part.countAt_ = 0;
    part.countBefore_ = 0;
}

// Inertial records are decoded only with -d alone; otherwise only counted.
bool TextOutput::decodesDataRecs() const {
    return opt_.printDataRecs && !opt_.totalsOnly && !opt_.pressOnly && !opt_.sysRecOnly;
}

InertialNeed TextOutput::inertialNeed() const {
    return decodesDataRecs() ? InertialNeed::records : InertialNeed::count;
}

bool TextOutput::printsCounts() const {
    return !opt_.printDataRecs && !opt_.totalsOnly && !opt_.pressOnly && !opt_.sysRecOnly;
}

void TextOutput::checkDataRecs() {
    if (part_ && !countDue_ && printsCounts()) {
        // The count due here includes the chunks' before: the merge's.
        countDue_ = true;
        countAt_ = memory_->writer.held().size();
        countBefore_ = numDataRecs_;
        numDataRecs_ = 0;
        return;
    }
    if (printsCounts() && numDataRecs_ != 0) {
        // "%lu Data Records\n"
        char* line = out_.reserve(kMaxLine);
        out_.commit(static_cast<size_t>(putText(putUnsigned(line, numDataRecs_), " Data Records\n") - line));
        numDataRecs_ = 0;
    }
}

void TextOutput::printFileHdr(const Record& r) {
    const Header& h = r.header;
    duration_ = h.dur;
    headerSeen_ = true;
    char when[20];
    renderDateTime(when, breakDownUtc(h.start));
    out_.printf("FileHdr ver=%u ID=%u rate=%u %s.%03u dur=%" PRIu64 ".%03" PRIu64 "\n", unsigned{h.ver},
                unsigned{h.id}, unsigned{h.rate}, when, unsigned{h.ms}, duration_ / 1000, duration_ % 1000);
}

void TextOutput::printSecMarker(const Record& r) {
    checkDataRecs();
    if (opt_.totalsOnly || opt_.pressOnly || opt_.sysRecOnly) return;
    // "Second Marker %02d/%02d/%04d %02d:%02d:%02d\n"
    char* line = out_.reserve(kMaxLine);
    char* p = putText(line, "Second Marker ");
    p = putDateTime(p, days_, r.marker.time);
    out_.commit(static_cast<size_t>(putText(p, "\n") - line));
}

void TextOutput::printData(const Record& r) {
    ++totDataRecs_;
    if (!decodesDataRecs()) {
        ++numDataRecs_;
        return;
    }
    const Inertial& d = r.inertial;
    if (!d.valid) {
        ++deletedDataRecs_;
        return;
    }
#ifdef DAVORE_PRINTF_INERTIAL
    // The plain printf rendering, kept to measure the fast formatter against.
    out_.printf("Inertial Data  acc: %8.5f %8.5f %8.5f  quat: %8.5f %8.5f %8.5f %8.5f norm: %9.6f\n", d.acc[0],
                d.acc[1], d.acc[2], d.quat[0], d.quat[1], d.quat[2], d.quat[3], d.norm);
#else
    out_.commit(formatInertialLine(out_.reserve(kMaxInertialLine), d.accRaw, d.quatRaw, d.norm));
#endif
}

void TextOutput::printPressure(const Record& r) {
    checkDataRecs();
    if (opt_.totalsOnly || opt_.sysRecOnly) return;
    const Pressure& x = r.pressure;
    // "Ext Pressure %hu counts %5.3f volts %6.3f bar\n"
    char* line = out_.reserve(kMaxLine);
    char* p = putText(line, "Ext Pressure ");
    p = putText(putUnsigned(p, x.counts), " counts ");
    p = putText(putFixed(p, x.volts, 3, 5), " volts ");
    out_.commit(static_cast<size_t>(putText(putFixed(p, x.bar, 3, 6), " bar\n") - line));
}

void TextOutput::printIndexRcd(const Record& r) {
    checkDataRecs();
    if (opt_.totalsOnly) return;
    const Index& x = r.index;
    const uint64_t dur = x.dur;
    char when[20];
    renderDateTime(when, breakDownUtc(x.time));
    out_.printf("Index %s.%03u dur= %3" PRIu64 ".%03" PRIu64 " maxVal= %.4f file=%s\n", when, unsigned{x.ms},
                dur / 1000, dur % 1000, x.maxVal, x.file);
}

void TextOutput::printSysRcd(const Record& r) {
    checkDataRecs();
    if (opt_.totalsOnly || opt_.pressOnly) return;
    const System& y = r.system;
    // "Sys Rcd %02d/%02d/%04d %02d:%02d:%02d Batt %5.2fV Vmodem %5.2fV ExtPress %6.3f bar
    //  IntPress %5.2f psia Temp %4.1f degC Hum %4.1f%%\n" (one line)
    char* line = out_.reserve(kMaxLine);
    char* p = putText(line, "Sys Rcd ");
    p = putText(putDateTime(p, days_, y.time), " Batt ");
    p = putText(putFixed(p, y.batt, 2, 5), "V Vmodem ");
    p = putText(putFixed(p, y.vmodem, 2, 5), "V ExtPress ");
    p = putText(putFixed(p, y.extBar, 3, 6), " bar IntPress ");
    p = putText(putFixed(p, y.intPsia, 2, 5), " psia Temp ");
    p = putText(putFixed(p, y.tempC, 1, 4), " degC Hum ");
    out_.commit(static_cast<size_t>(putText(putFixed(p, y.humPct, 1, 4), "%\n") - line));
}

void TextOutput::begin(const InputFile& in) {
    out_.printf("\nDecoding file %s:\n", in.path);
    deletedDataRecs_ = 0;
    totDataRecs_ = 0;
    duration_ = 0;  // a file without a header has no recorded duration
}

void TextOutput::inertialRun(uint64_t n) {
    totDataRecs_ += n;
    numDataRecs_ += n;
}

void TextOutput::unknown(const UnknownByte& u) {
    out_.printf("Unknown Record type: %d\n", u.type);
}

// Reports a record cut off by the end of the file instead of decoding bytes
// that are not there. Records that flush the pending count before they print
// still do so.
void TextOutput::cutOff(const CutOff& c) {
    if (c.type != headerRecord && c.type != inertialRecord) checkDataRecs();
    out_.printf("Incomplete record type %d at end of file: %d of %d bytes\n", c.type, static_cast<int>(c.have),
                static_cast<int>(c.need));
}

bool TextOutput::end(const InputFile& in, const FileEnd& e) {
    if (e.readError) out_.printf("Read error in file %s\n", in.path);
    checkDataRecs();
    if (totDataRecs_ != 0)
        out_.printf("File %s: %" PRIu64 " data records in %" PRIu64 ".%03" PRIu64 " seconds\n", in.path, totDataRecs_,
                    duration_ / 1000, duration_ % 1000);
    if (deletedDataRecs_ != 0) out_.printf("\nDeleted %" PRIu64 " invalid data records\n\n", deletedDataRecs_);
    return true;
}

void TextOutput::openError(const InputFile& in, int) {
    out_.printf("Could not open file %s\n", in.path);
}

}  // namespace zarn
