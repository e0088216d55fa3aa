// The NetCDF module (netcdfModule.h): the NetCDF export, built as a shared
// object of its own and loaded when a NetCDF output is first made. Each
// input becomes one NetCDF-4 file with a group per kind of record present:
// header, marker, inertial, pressure, system, index. A
// group has its own unlimited dimension `record`, a `time` coordinate in
// seconds since 1970 (NaN, the declared fill value, where a record has no time), the
// byte offset of each record, and every value the CSV export writes, stored
// so that it reads back exactly as decoded: doubles as doubles, the
// single-precision engineering values as floats, acc and quat packed as the
// recorder's integers with a scale factor that readers unpack them by.
//
// Records are gathered per group in buffers of one chunk and written a chunk
// at a time, compressed with the shuffle filter and deflate; the library is
// given no room to cache chunks, so each is compressed and written as soon
// as it is complete and memory stays flat whatever the size of the input.
//
// The decoding thread fills the buffers and posts each full chunk, like
// every other call into the library, to the output's write queue
// (writeQueue.h), whose worker makes the calls in order while the decoding
// goes on. Where the program has put the module's deflate filter in place
// of HDF5's (fastDeflate.h; only a program asks for it, through
// useFastNetcdfDeflate), each chunk is also compressed ahead of the
// library's call, so that both cores compress. The file itself, its room on
// the disk and its failures are ncFile.h's; the library calls that define
// and write the groups are groupWriter.h's.
#include "outputs/netcdf/netcdfModule.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/dives.h"
#include "analysis/orientation.h"
#include "outputs/netcdf/fastDeflate.h"
#include "outputs/netcdf/groupWriter.h"
#include "outputs/netcdf/ncFile.h"
#include "outputs/netcdf/variables.h"
#include "outputs/netcdf/writeQueue.h"
#include "util/fileOut.h"

namespace zarn {

namespace {

template <typename T>
void set(Group& g, int v, T x) {
    std::memcpy((*g.col)[static_cast<size_t>(v)].data() + g.n * sizeof(T), &x, sizeof(T));
}

void fillHeader(const Record& r, Group& g) {
    const FileHdr& h = r.hdr;
    set(g, 2, h.ver);
    set(g, 3, h.id);
    set(g, 4, h.rate);
    set(g, 5, h.durS);
}

void fillMarker(const Record&, Group&) {}

void fillInertial(const Record& r, Group& g) {
    const Inertial& d = r.data;
    set(g, 2, d.sample);
    // Packed: the raw integers, which the scale factors turn back into acc and quat.
    for (int i = 0; i < 3; ++i) set(g, 3 + i, d.accRaw[i]);
    for (int j = 0; j < 4; ++j) set(g, 6 + j, static_cast<int32_t>(d.quatRaw[j]));
    set(g, 10, d.norm);
    set(g, 11, static_cast<signed char>(d.valid ? 1 : 0));
}

void fillPressure(const Record& r, Group& g) {
    set(g, 2, r.press.counts);
    set(g, 3, r.press.volts);
    set(g, 4, r.press.bar);
}

void fillIndex(const Record& r, Group& g) {
    const IndexRcd& x = r.index;
    set(g, 2, x.durS);
    set(g, 3, x.maxVal);
    std::memcpy((*g.col)[4].data() + g.n * sizeof(NameText), x.file, sizeof(NameText));
}

void fillSystem(const Record& r, Group& g) {
    const SysRcd& y = r.sys;
    set(g, 2, y.batt);
    set(g, 3, y.vmodem);
    set(g, 4, y.extBar);
    set(g, 5, y.intPsia);
    set(g, 6, y.tempC);
    set(g, 7, y.humPct);
}

// Indexed by record type; the names, titles and variables are those of the
// group layout.
const Kind kinds[kNumRecordTypes] = {
    {kNcGroups[0].name, kNcGroups[0].title, 1024, headerVars, kNcGroups[0].numVars, fillHeader},
    {kNcGroups[1].name, kNcGroups[1].title, 4096, markerVars, kNcGroups[1].numVars, fillMarker},
    {kNcGroups[2].name, kNcGroups[2].title, 65536, inertialVars, kNcGroups[2].numVars, fillInertial},
    {kNcGroups[3].name, kNcGroups[3].title, 4096, pressureVars, kNcGroups[3].numVars, fillPressure},
    {kNcGroups[4].name, kNcGroups[4].title, 1024, indexVars, kNcGroups[4].numVars, fillIndex},
    {kNcGroups[5].name, kNcGroups[5].title, 1024, systemVars, kNcGroups[5].numVars, fillSystem},
};

// "YYYY-MM-DDThh:mm:ssZ" of a whole second.
std::string utcSeconds(double t) {
    char text[kUtcTextSize];
    const size_t n = renderUtc(text, t);
    return std::string(text, n - 8) + "Z";  // without ".ffffff"
}

class NetcdfOutput : public Sink {
public:
    NetcdfOutput(const NetcdfOptions& options, Messages& messages)
        : opt_(options), messages_(messages), file_(options.watch), queue_(file_, kinds_, ids_, fastDeflateInUse()) {
        std::copy(std::begin(kinds), std::end(kinds), kinds_);
        if (opt_.euler) {
            // The inertial group with heading, pitch and roll after its other variables.
            Kind& k = kinds_[dataRcd];
            std::copy(k.vars, k.vars + k.numVars, inertialEuler_.begin());
            std::copy(std::begin(eulerVars), std::end(eulerVars), inertialEuler_.begin() + k.numVars);
            k.vars = inertialEuler_.data();
            k.numVars += numNcVars(eulerVars);
        }
    }
    ~NetcdfOutput() override {
        queue_.stop();  // first: the calls it makes use the file
        file_.discard();
    }

    InertialNeed inertialNeed() const override { return InertialNeed::records; }

    void begin(const InputFile& in) override {
        finalPath_ = joinPath(opt_.folder, std::string(in.name != nullptr ? in.name : "") + ".nc");
        haveHeader_ = false;
        for (Group& g : groups_) g = Group();
        for (GroupIds& g : ids_) g = GroupIds();
        exportTime_ = utcSeconds(static_cast<double>(std::time(nullptr)));
        file_.create(opt_.folder);
    }

    // Runs on the decoding thread: the values go into the group's buffers,
    // and each full chunk, like every library call, to the write queue.
    void record(const Record& r) override {
        if (file_.gaveUp()) return;
        if (r.type == fileHdrRcd) {
            haveHeader_ = true;
            latestHeader_ = r;
        }
        Group& g = groups_[r.type];
        if (file_.id() < 0) return;
        if (!g.defined) {
            g.defined = true;
            const uint8_t type = r.type;
            queue_.call([this, type] { defineGroup(file_, kinds_[type], type, ids_[type]); });
        }
        if (!g.col) g.col = queue_.buffers(r.type);
        set(g, 0, r.offset);
        set(g, 1, r.hasTime ? r.time : kNoTime);
        kinds_[r.type].fill(r, g);
        if (opt_.euler && r.type == dataRcd) fillEuler(r, g);
        const bool depth = r.type == pressureRcd || r.type == sysRcd;
        if (++g.n == kinds_[r.type].chunk) {
            if (depth && holdDepths()) holdGroup(r.type);
            else flushGroup(r.type);
        }
    }

    // The file appears under its final name only when every write, the
    // closing and the sync to the disk succeeded; otherwise it is removed.
    bool end(const InputFile& in, const FileEnd& e) override {
        if (!e.readError && file_.id() >= 0) {
            if (holdDepths()) {
                const std::optional<double> surface = opt_.dives->results().surfaceBar;
                for (uint8_t t : {pressureRcd, sysRcd}) writeHeld(t, surface);
            }
            for (uint8_t t = 0; t < kNumRecordTypes; ++t) flushGroup(t);
            const std::string path = in.path;
            const uint64_t bytes = e.bytes;
            std::vector<NcAttribute> recording;
            if (opt_.recordingAttributes) recording = opt_.recordingAttributes();
            // The dives, when the surface pressure they are measured from is
            // known (the recording has pressure readings, or it was given).
            const DiveResults* dives = opt_.dives != nullptr ? &opt_.dives->results() : nullptr;
            if (dives != nullptr && dives->surfaceBar) {
                recording.push_back(NcAttribute::ofReal("surface_bar", *dives->surfaceBar));
                recording.push_back(NcAttribute::ofText("surface_bar_estimated", dives->surfaceEstimated ? "true" : "false"));
                std::vector<Dive> all = dives->dives;
                all.insert(all.end(), dives->moreDives.begin(), dives->moreDives.end());
                queue_.call([this, all = std::move(all), o = opt_.dives->options()] { writeDives(file_, all, o); });
            }
            if (opt_.euler)
                recording.push_back(NcAttribute::ofText(
                    "orientation_convention",
                    "heading, pitch and roll of the inertial group: aerospace Z-Y-X angles in degrees, of the "
                    "quaternion (w, x, y, z) normalised first, in the recorder's own frame"));
            queue_.call([this, path, bytes, recording = std::move(recording),
                         comment = groupsComment(dives != nullptr && dives->surfaceBar)] {
                writeGlobals(path, bytes, comment, recording);
                file_.close();
            });
        }
        // From here on, only this thread touches the file.
        queue_.drain();
        for (auto& h : held_) h.clear();
        for (Group& g : groups_) g = Group();
        if (e.readError) {
            // The input could not be read to its end: there is nothing to keep,
            // and the reason is reported with the input.
            file_.discard();
            return true;
        }
        if (!file_.keep(opt_.folder, finalPath_)) {
            messages_.error("cannot write " + finalPath_ + ": " + file_.error());
            return false;
        }
        return true;
    }

private:
    // The depths of the external pressures come after the record's other
    // values (index 4 in both groups: bar, ext_bar), from the surface
    // pressure; NaN when it is not known.
    static constexpr int kDepthOf = 4;
    std::optional<double> givenSurface() const {
        return opt_.dives != nullptr ? opt_.dives->options().surfaceBar : std::nullopt;
    }
    // Whether the pressure and system groups wait for the input's end: their
    // depths come from a surface pressure estimated from the whole recording.
    bool holdDepths() const { return opt_.dives != nullptr && !givenSurface(); }

    void fillDepths(uint8_t type, ColumnSet& cols, size_t count, const std::optional<double>& surface) const {
        const int depthVar = kinds_[type].numVars - 1;
        const double density = opt_.dives != nullptr ? opt_.dives->options().density : 0;
        for (size_t i = 0; i < count; ++i) {
            float bar = 0;
            std::memcpy(&bar, cols[kDepthOf].data() + i * sizeof bar, sizeof bar);
            const float depth =
                surface ? depthOfBar(bar, *surface, density) : std::numeric_limits<float>::quiet_NaN();
            std::memcpy(cols[static_cast<size_t>(depthVar)].data() + i * sizeof depth, &depth, sizeof depth);
        }
    }

    // Keeps a full chunk of a group until the surface pressure is known.
    void holdGroup(uint8_t type) {
        Group& g = groups_[type];
        held_[type == pressureRcd ? 0 : 1].push_back(HeldChunk{std::move(g.col), g.n});
        g.n = 0;
    }

    // Hands on the chunks kept of a group, and then its last one, with
    // their depths.
    void writeHeld(uint8_t type, const std::optional<double>& surface) {
        Group& g = groups_[type];
        std::shared_ptr<ColumnSet> last = std::move(g.col);
        const size_t lastRows = g.n;
        for (HeldChunk& h : held_[type == pressureRcd ? 0 : 1]) {
            g.col = std::move(h.cols);
            g.n = h.rows;
            flushGroup(type, surface);
        }
        held_[type == pressureRcd ? 0 : 1].clear();
        g.col = std::move(last);
        g.n = lastRows;
        flushGroup(type, surface);
    }

    // Hands the buffered records of a group to the write queue; the records
    // to come go into new buffers. The depths are filled in first, where
    // the group has them.
    void flushGroup(uint8_t type) { flushGroup(type, givenSurface()); }
    void flushGroup(uint8_t type, const std::optional<double>& surface) {
        Group& g = groups_[type];
        if (g.n == 0) return;
        if (type == pressureRcd || type == sysRcd) fillDepths(type, *g.col, g.n, surface);
        queue_.chunk(type, g.written, g.n, std::move(g.col));
        g.written += g.n;
        g.n = 0;
    }

    // The file's global attributes, among the last calls into the library.
    void writeGlobals(const std::string& path, uint64_t bytes, const std::string& comment,
                      const std::vector<NcAttribute>& recording) {
        const int ncid = file_.id();
        file_.putText(ncid, NC_GLOBAL, "Conventions", "CF-1.8");
        file_.putText(ncid, NC_GLOBAL, "title", ("Records of the recording " + path).c_str());
        file_.putText(ncid, NC_GLOBAL, "comment", comment.c_str());
        const std::string source = path + ", " + std::to_string(bytes) + " bytes, decoded by davore " DAVORE_VERSION;
        file_.putText(ncid, NC_GLOBAL, "source", source.c_str());
        file_.putText(ncid, NC_GLOBAL, "history", (exportTime_ + " " + opt_.commandLine).c_str());
        const double epsilon = opt_.epsilon;
        file_.call([&] { return nc_put_att_double(ncid, NC_GLOBAL, "epsilon", NC_DOUBLE, 1, &epsilon); });
        if (haveHeader_) {
            const FileHdr& h = latestHeader_.hdr;
            file_.call([&] { return nc_put_att_ushort(ncid, NC_GLOBAL, "header_ver", NC_USHORT, 1, &h.ver); });
            file_.call([&] { return nc_put_att_ushort(ncid, NC_GLOBAL, "header_id", NC_USHORT, 1, &h.id); });
            file_.call([&] { return nc_put_att_ushort(ncid, NC_GLOBAL, "header_rate", NC_USHORT, 1, &h.rate); });
            char start[kUtcTextSize];
            renderUtc(start, latestHeader_.time);
            file_.putText(ncid, NC_GLOBAL, "header_start", start);
            const double dur = h.durS;
            file_.call([&] { return nc_put_att_double(ncid, NC_GLOBAL, "header_duration_s", NC_DOUBLE, 1, &dur); });
        }
        for (const NcAttribute& a : recording) {
            const char* name = a.name.c_str();
            switch (a.kind) {
                case NcAttribute::text: file_.putText(ncid, NC_GLOBAL, name, a.textValue.c_str()); break;
                case NcAttribute::count: {
                    const unsigned long long v = a.countValue;
                    file_.call([&] { return nc_put_att_ulonglong(ncid, NC_GLOBAL, name, NC_UINT64, 1, &v); });
                    break;
                }
                case NcAttribute::real:
                    file_.call([&] { return nc_put_att_double(ncid, NC_GLOBAL, name, NC_DOUBLE, 1, &a.realValue); });
                    break;
            }
        }
    }

    // heading, pitch and roll after the inertial record's other values.
    void fillEuler(const Record& r, Group& g) const {
        const Inertial& d = r.data;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // To the millionth of a degree, as the CSV export writes them.
        const Euler m = d.valid ? millionthsOf(eulerFromQuaternion(d.quat[0], d.quat[1], d.quat[2], d.quat[3], d.norm))
                                : Euler{nan, nan, nan};
        const int first = numNcVars(inertialVars);
        set(g, first, m.heading / 1e6);
        set(g, first + 1, m.pitch / 1e6);
        set(g, first + 2, m.roll / 1e6);
    }

    // What the file holds, for a reader who opens its root: the groups there
    // are, and how to read them. Made on the decoding thread.
    std::string groupsComment(bool withDives) const {
        std::string groups;
        for (uint8_t t = 0; t < kNumRecordTypes; ++t) {
            if (!groups_[t].defined) continue;
            groups += groups.empty() ? "" : ", ";
            groups += std::string(kinds_[t].name) + " (" + kinds_[t].title + ")";
        }
        if (withDives) groups += std::string(groups.empty() ? "" : ", ") + "dives (the dives found in the external pressure)";
        if (groups.empty()) return "The recording holds no complete record: the file has no group";
        return "The records are in groups, one per kind of record in the recording: " + groups +
               ". Each group has its own record dimension; those of records have a time coordinate and the byte "
               "offset of each record. Open one with xarray.open_dataset(path, group=\"inertial\"), say";
    }

    NetcdfOptions opt_;
    Messages& messages_;
    std::string finalPath_;  // the file of the current input
    Group groups_[kNumRecordTypes];  // the decoding thread's
    GroupIds ids_[kNumRecordTypes];  // the write queue's calls'
    // The full chunks of the pressure and system groups kept until the
    // input's end, when their depths are known (the decoding thread's).
    struct HeldChunk {
        std::shared_ptr<ColumnSet> cols;
        size_t rows;
    };
    std::vector<HeldChunk> held_[2];
    bool haveHeader_ = false;
    Record latestHeader_{};
    std::string exportTime_;
    Kind kinds_[kNumRecordTypes];  // the groups this output writes
    std::array<NcVar, kMaxVars> inertialEuler_{};  // the inertial variables with heading, pitch and roll
    NcFile file_;
    WriteQueue queue_;  // last: its calls end before the state they use goes
};

}  // namespace

const NetcdfModule kModule = {
    kNetcdfModuleInterface,
    DAVORE_VERSION,
    [](const NetcdfOptions& options, Messages& messages) -> Sink* { return new NetcdfOutput(options, messages); },
    [] {
        std::lock_guard<std::mutex> lock(libraryLock());
        return useFastDeflate();
    },
};

}  // namespace zarn

extern "C" __attribute__((visibility("default"))) const zarn::NetcdfModule* davoreNetcdfModule() {
    return &zarn::kModule;
}
