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

// Stores a field's value in its variable's buffer, as its NetCDF type
// holds it: the recorder's integers for the packed values, degrees for the
// angles, the index file's name as a fixed-size text.
template <const auto& Fields, size_t I>
inline void store(Group& g, size_t v, const RecordRow& row) {
    constexpr const auto& f = Fields[I];
    const FieldValue x = f.read(row);
    unsigned char* at = (*g.col)[v].data();
    const auto put = [&](auto value) { std::memcpy(at + g.n * sizeof value, &value, sizeof value); };
    if constexpr (f.type == FieldType::u16) put(static_cast<uint16_t>(x.count));
    else if constexpr (f.type == FieldType::u64) put(x.count);
    else if constexpr (f.type == FieldType::flag) put(static_cast<signed char>(x.count != 0 ? 1 : 0));
    else if constexpr (f.type == FieldType::fixed) put(x.raw);
    else if constexpr (f.type == FieldType::f32) put(x.real32);
    else if constexpr (f.type == FieldType::f64 || f.type == FieldType::instant) put(x.real);
    else if constexpr (f.type == FieldType::angle || f.type == FieldType::millionths) put(x.real / 1e6);
    else {
        static_assert(f.type == FieldType::text);
        NameText text{};
        std::strncpy(text, x.text, sizeof text - 1);
        std::memcpy(at + g.n * sizeof(NameText), text, sizeof(NameText));
    }
}

// Stores the fields of `Fields` that NetCDF carries, from variable `v` on;
// returns the variable after them. The table is walked at compile time.
template <const auto& Fields>
inline size_t storeFields(Group& g, size_t v, const RecordRow& row) {
    forEachField<Fields>([&](auto i) {
        if constexpr ((Fields[decltype(i)::value].outputs & inNetcdf) != 0) store<Fields, decltype(i)::value>(g, v++, row);
    });
    return v;
}

// What an inertial record's row carries after its own values.
enum InertialExtras : unsigned { withAngles = 1, withDba = 2, withCal = 4 };

// A record's values, in its group's variables; `extras`: the inertial
// group's heading, pitch and roll, then its dynamic body acceleration,
// after a record's others.
void fillHeader(const RecordRow& r, Group& g, unsigned) {
    storeFields<fields::kHeader>(g, 0, r);
}
void fillMarker(const RecordRow& r, Group& g, unsigned) {
    storeFields<fields::kMarker>(g, 0, r);
}
void fillInertial(const RecordRow& r, Group& g, unsigned extras) {
    size_t v = storeFields<fields::kInertial>(g, 0, r);
    if ((extras & withAngles) != 0) v = storeFields<fields::kAngles>(g, v, r);
    if ((extras & withDba) != 0) v = storeFields<fields::kDba>(g, v, r);
    if ((extras & withCal) != 0) storeFields<fields::kCalInertial>(g, v, r);
}
void fillPressure(const RecordRow& r, Group& g, unsigned extras) {
    const size_t v = storeFields<fields::kPressureDepth>(g, storeFields<fields::kPressure>(g, 0, r), r);
    if ((extras & withCal) != 0) storeFields<fields::kCalPressure>(g, v, r);
}
void fillIndex(const RecordRow& r, Group& g, unsigned) {
    storeFields<fields::kIndex>(g, 0, r);
}
void fillSystem(const RecordRow& r, Group& g, unsigned extras) {
    const size_t v = storeFields<fields::kSystemDepth>(g, storeFields<fields::kSystem>(g, 0, r), r);
    if ((extras & withCal) != 0) storeFields<fields::kCalSystem>(g, v, r);
}

// Indexed by record type; the names, titles and variables are those of the
// group layout.
const Kind kinds[kNumRecordTypes] = {
    {kNcGroups[0].name, kNcGroups[0].title, 1024, headerVars.data(), kNcGroups[0].numVars, fillHeader},
    {kNcGroups[1].name, kNcGroups[1].title, 4096, markerVars.data(), kNcGroups[1].numVars, fillMarker},
    {kNcGroups[2].name, kNcGroups[2].title, 65536, inertialVars.data(), kNcGroups[2].numVars, fillInertial},
    {kNcGroups[3].name, kNcGroups[3].title, 4096, pressureVars.data(), kNcGroups[3].numVars, fillPressure},
    {kNcGroups[4].name, kNcGroups[4].title, 1024, indexVars.data(), kNcGroups[4].numVars, fillIndex},
    {kNcGroups[5].name, kNcGroups[5].title, 1024, systemVars.data(), kNcGroups[5].numVars, fillSystem},
};

// "YYYY-MM-DDThh:mm:ssZ" of a whole second.
std::string utcSeconds(double t) {
    char text[kUtcTextSize];
    const size_t n = renderUtc(text, t);
    return std::string(text, n - 8) + "Z";  // without ".ffffff"
}

class NetcdfOutput : public Output {
public:
    NetcdfOutput(const NetcdfOptions& options, Messages& messages)
        : opt_(options), messages_(messages), file_(options.watch), queue_(file_, kinds_, ids_, fastDeflateInUse()) {
        std::copy(std::begin(kinds), std::end(kinds), kinds_);
        if (opt_.euler || opt_.dba || opt_.calibrated) {
            // The inertial group with heading, pitch and roll, then the
            // dynamic body acceleration (in the run's unit), after its other
            // variables.
            Kind& k = kinds_[inertialRecord];
            std::copy(k.vars, k.vars + k.numVars, inertialVars_.begin());
            if (opt_.euler) {
                for (NcVar v : eulerVars) {
                    if (opt_.calibrated) v.comment = fields::kCalibratedEulerComment;
                    inertialVars_[static_cast<size_t>(k.numVars++)] = v;
                }
            }
            if (opt_.dba) {
                for (NcVar v : dbaVars) {
                    v.units = opt_.dbaUnits.c_str();
                    inertialVars_[static_cast<size_t>(k.numVars++)] = v;
                }
            }
            if (opt_.calibrated) {
                for (NcVar v : calInertialVars) {
                    v.units = opt_.calAccUnits.c_str();
                    inertialVars_[static_cast<size_t>(k.numVars++)] = v;
                }
            }
            k.vars = inertialVars_.data();
        }
        if (opt_.calibrated) {
            // The pressure and system groups with their calibrated pressure last.
            const auto extend = [](Kind& k, std::array<NcVar, kMaxVars>& vars, const auto& more) {
                std::copy(k.vars, k.vars + k.numVars, vars.begin());
                for (const NcVar& v : more) vars[static_cast<size_t>(k.numVars++)] = v;
                k.vars = vars.data();
            };
            extend(kinds_[pressureRecord], pressureVars_, calPressureVars);
            extend(kinds_[systemRecord], systemVars_, calSystemVars);
        }
    }
    ~NetcdfOutput() override {
        queue_.stop();  // first: the calls it makes use the file
        file_.discard();
    }

    InertialNeed inertialNeed() const override { return InertialNeed::records; }
    // The pressure and system groups carry the depths (NaN where the run
    // finds none).
    bool wantsDepth() const override { return true; }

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
    void row(const RecordRow& row) override {
        const Record& r = row.rec;
        if (file_.gaveUp()) return;
        if (r.type == headerRecord) {
            haveHeader_ = true;
            latestHeader_ = r;
        }
        if (file_.id() < 0) return;
        Group& g = define(r.type);
        if (!g.col) g.col = queue_.buffers(r.type);
        if (opt_.euler && r.type == inertialRecord) {
            // To the millionth of a degree, as the CSV export writes them.
            const Inertial& d = r.inertial;
            const double nan = std::numeric_limits<double>::quiet_NaN();
            Euler angles{nan, nan, nan};
            if (d.valid && row.derived.cal != nullptr && row.derived.cal->hasRotation) {
                // The animal's orientation.
                double q[4];
                bodyQuaternion(*row.derived.cal, d.quat, q);
                angles = millionthsOf(eulerFromQuaternion(q[0], q[1], q[2], q[3]));
            } else if (d.valid) {
                angles = millionthsOf(eulerFromQuaternion(d.quat[0], d.quat[1], d.quat[2], d.quat[3], d.norm));
            }
            Derived withAll = row.derived;
            withAll.angles = &angles;
            kinds_[r.type].fill(RecordRow{r, withAll}, g, withAngles | extras_);
        } else {
            kinds_[r.type].fill(row, g, extras_);
        }
        if (++g.n == kinds_[r.type].chunk) flushGroup(r.type);
    }

    // The groups are defined in the order their first records come, also
    // where the records' rows come later.
    void rowHeld(const Record& r) override {
        if (!file_.gaveUp() && file_.id() >= 0) define(r.type);
    }

    // The file appears under its final name only when every write, the
    // closing and the sync to the disk succeeded; otherwise it is removed.
    bool end(const InputFile& in, const FileEnd& e, const RunResults& results) override {
        if (!e.readError && file_.id() >= 0) {
            for (uint8_t t = 0; t < kNumRecordTypes; ++t) flushGroup(t);
            const std::string path = in.path;
            const uint64_t bytes = e.bytes;
            std::vector<NcAttribute> recording;
            if (opt_.recordingAttributes) recording = opt_.recordingAttributes(results.summary);
            // The dives, when the surface pressure they are measured from is
            // known (the recording has pressure readings, or it was given).
            const DiveResults* dives = opt_.dives ? &results.dives : nullptr;
            if (dives != nullptr && dives->surfaceBar) {
                recording.push_back(NcAttribute::ofReal("surface_bar", *dives->surfaceBar));
                recording.push_back(NcAttribute::ofText("surface_bar_estimated", dives->surfaceEstimated ? "true" : "false"));
                // A copy of the first dives and a share of the rest, for the
                // writing thread.
                queue_.call([this, all = *dives, o = results.diveOptions] { writeDives(file_, all, o); });
            }
            addDerivedAttributes(recording, opt_.euler, opt_.dba, opt_.dbaWindow, opt_.dbaUnits);
            recording.insert(recording.end(), opt_.runAttributes.begin(), opt_.runAttributes.end());
            queue_.call([this, path, bytes, recording = std::move(recording),
                         comment = groupsComment(dives != nullptr && dives->surfaceBar)] {
                writeGlobals(path, bytes, comment, recording);
                file_.close();
            });
        }
        // From here on, only this thread touches the file.
        queue_.drain();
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
    // The group of records of `type`, its definition on its way to the file.
    Group& define(uint8_t type) {
        Group& g = groups_[type];
        if (!g.defined) {
            g.defined = true;
            queue_.call([this, type] { defineGroup(file_, kinds_[type], type, ids_[type]); });
        }
        return g;
    }

    // Hands the buffered records of a group to the write queue; the records
    // to come go into new buffers.
    void flushGroup(uint8_t type) {
        Group& g = groups_[type];
        if (g.n == 0) return;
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
            const Header& h = latestHeader_.header;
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
    bool haveHeader_ = false;
    Record latestHeader_{};
    std::string exportTime_;
    Kind kinds_[kNumRecordTypes];  // the groups this output writes
    std::array<NcVar, kMaxVars> inertialVars_{};  // the inertial variables with the angles, DBA or calibration
    std::array<NcVar, kMaxVars> pressureVars_{};  // the pressure and system variables with the calibration
    std::array<NcVar, kMaxVars> systemVars_{};
    unsigned extras_ = (opt_.dba ? withDba : 0u) | (opt_.calibrated ? withCal : 0u);  // but the angles
    NcFile file_;
    WriteQueue queue_;  // last: its calls end before the state they use goes
};

}  // namespace

const NetcdfModule kModule = {
    kNetcdfModuleInterface,
    DAVORE_VERSION,
    [](const NetcdfOptions& options, Messages& messages) -> Output* { return new NetcdfOutput(options, messages); },
    [] {
        std::lock_guard<std::mutex> lock(libraryLock());
        return useFastDeflate();
    },
};

}  // namespace zarn

extern "C" __attribute__((visibility("default"))) const zarn::NetcdfModule* davoreNetcdfModule() {
    return &zarn::kModule;
}
