// The schema: for each kind of record, and for each table derived from the
// records, one table of its fields in their order. A field has a name, a
// type, and what the outputs say of it (unit, long name, CF standard name,
// comment), and the function that reads its value from a row. The CSV
// header and rows, the NetCDF variables and their attributes, the Python
// columns and their dtypes are all made from these tables; no output
// addresses a field by its position.
//
// A table is a constexpr array: an output that loops over it at compile
// time (forEachField) calls each reader directly, so that a row costs what
// hand-written code would.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "analysis/calibration.h"
#include "analysis/dba.h"
#include "analysis/dives.h"
#include "analysis/orientation.h"
#include "decode/records.h"

namespace zarn {

// How a field's value is kept and shown.
enum class FieldType : uint8_t {
    u16,      // unsigned 16-bit count
    u64,      // unsigned 64-bit count
    flag,     // 0 or 1
    fixed,    // the recorder's signed fixed-point integer, raw / 2^fracBits: stored packed (NetCDF),
              // shown as its value
    f32,      // single precision
    f64,      // double precision; NaN is missing where the field says so
    text,     // text, quoted in CSV where it must be
    instant,  // seconds since 1970 (NaN: none): ISO 8601 text in CSV, nanoseconds in columns, seconds in NetCDF
    angle,    // whole millionths of a degree (NaN: none): six decimals in CSV, degrees elsewhere
    millionths,  // whole millionths of the field's unit (NaN: none): six decimals in CSV, the unit elsewhere
};

// The outputs that carry a field.
enum FieldOutputs : uint8_t {
    inCsv = 1,
    inNetcdf = 2,
    inColumns = 4,
    inAll = inCsv | inNetcdf | inColumns,
};

// A field's value as read from a row: the member of its type is set.
struct FieldValue {
    uint64_t count = 0;         // u16, u64, flag
    int32_t raw = 0;            // fixed (and `real` its decoded value, raw / 2^fracBits)
    float real32 = 0;           // f32
    double real = 0;            // f64, instant, angle
    const char* text = nullptr;  // text
};

template <typename Row>
struct Field {
    const char* name;  // the CSV column, and the NetCDF variable and Python column unless named apart
    FieldType type;
    const char* units;         // CF units (udunits syntax); null when the value is no quantity
    const char* longName;
    const char* comment;       // null when there is nothing to add
    const char* standardName;  // CF standard name, where one fits
    FieldValue (*read)(const Row&);
    uint8_t outputs = inAll;
    const char* netcdfName = nullptr;   // where the NetCDF variable is named apart
    const char* columnName = nullptr;   // where the Python column is named apart
    int fracBits = 0;                   // fixed: the value is raw / 2^fracBits
    bool nanMissing = false;            // NaN is declared missing (NetCDF fill value; empty in CSV)
    const char* positive = nullptr;     // CF "positive" of a vertical coordinate

    constexpr const char* ncName() const { return netcdfName != nullptr ? netcdfName : name; }
    constexpr const char* pyName() const { return columnName != nullptr ? columnName : name; }
    // NetCDF's scale_factor of a packed value; 0 when stored as itself.
    constexpr double scaleFactor() const { return type == FieldType::fixed ? 1.0 / double(int64_t{1} << fracBits) : 0.0; }
};

// What a record's row shows: the decoded record and what is derived from it
// for the outputs (each set when its analysis runs).
struct Derived {
    float depth = std::numeric_limits<float>::quiet_NaN();  // of the external pressure
    const Euler* angles = nullptr;  // heading, pitch and roll in millionths of a degree; null: none
    const DbaValues* dba = nullptr;  // dynamic body acceleration; null: none
    // The calibration of the record's unit (--calibration); null: none, the
    // calibrated values are then missing (NaN).
    const UnitCalibration* cal = nullptr;
};
struct RecordRow {
    const Record& rec;
    const Derived& derived;
};
using RecordField = Field<RecordRow>;
using DiveField = Field<Dive>;

// The fields of one kind of record: those of every record, then those of
// the derived quantities that a run may add (empty when the kind has none).
struct KindSchema {
    const char* name;   // kKindNames
    const char* title;  // the NetCDF group's long_name
    std::span<const RecordField> fields;
    std::span<const RecordField> depth;   // with the dive analysis
    std::span<const RecordField> angles;  // with --euler
    std::span<const RecordField> dba;     // with --dba
    std::span<const RecordField> calibrated;  // with --calibration
};

// Which derived quantities a run adds to its rows.
struct SchemaOptions {
    bool depth = false;
    bool angles = false;
    bool dba = false;
    bool calibrated = false;
};

// Indexed by record type.
const KindSchema& kindSchema(uint8_t type);
std::span<const DiveField> diveFields();

// The fields of a kind's rows in a run, in their order.
template <typename Visit>
void forEachRunField(uint8_t type, SchemaOptions o, Visit visit) {
    const KindSchema& k = kindSchema(type);
    for (const RecordField& f : k.fields) visit(f);
    if (o.depth)
        for (const RecordField& f : k.depth) visit(f);
    if (o.angles)
        for (const RecordField& f : k.angles) visit(f);
    if (o.dba)
        for (const RecordField& f : k.dba) visit(f);
    if (o.calibrated)
        for (const RecordField& f : k.calibrated) visit(f);
}

// Calls visit(std::integral_constant<size_t, I>) for each field I of the
// constexpr table `Fields`, unrolled at compile time.
template <const auto& Fields, typename Visit>
inline void forEachField(Visit&& visit) {
    [&]<size_t... I>(std::index_sequence<I...>) {
        (visit(std::integral_constant<size_t, I>{}), ...);
    }(std::make_index_sequence<std::size(Fields)>{});
}

// ---------------------------------------------------------------------------
// The tables themselves, constexpr so that rows can be made from them at
// compile time.

inline constexpr char kTimeUnits[] = "seconds since 1970-01-01 00:00:00 UTC";

namespace fields {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr FieldValue count(uint64_t v) {
    FieldValue x;
    x.count = v;
    return x;
}
constexpr FieldValue raw(int32_t v, double decoded) {
    FieldValue x;
    x.raw = v;
    x.real = decoded;
    return x;
}
constexpr FieldValue real32(float v) {
    FieldValue x;
    x.real32 = v;
    return x;
}
constexpr FieldValue real(double v) {
    FieldValue x;
    x.real = v;
    return x;
}
constexpr FieldValue text(const char* v) {
    FieldValue x;
    x.text = v;
    return x;
}
inline FieldValue timeOf(const RecordRow& r) {
    return real(r.rec.hasTime ? r.rec.time : kNaN);
}

inline constexpr char kTimeComment[] =
    "Missing (NaN) where a record came before any time base. Times may repeat or step back in a damaged "
    "recording, so the records are indexed by the record dimension; where they only increase, "
    "ds.swap_dims(record=\"time\") indexes them by time";
// Values the log format gives no physical unit: the recorder's own counts of
// a fixed-point unit, shown as those counts divided by 2^16 (acc, max_val)
// or 2^14 (quat). CF's units are then "1" (a number), and the comment says
// what the number is.
inline constexpr char kAccComment[] =
    "The recorder's signed 24-bit count divided by 65536, along axis 0, 1 or 2 of the recorder's own frame; the "
    "log format gives it no physical unit";
inline constexpr char kQuatComment[] =
    "The orientation quaternion (quat0, quat1, quat2, quat3) = (w, x, y, z): the scalar part first, as the "
    "identity (1, 0, 0, 0) shows, in the recorder's own frame; the recorder's signed 16-bit count divided by "
    "16384";
inline constexpr char kMaxValComment[] =
    "The recorder's unsigned 32-bit count divided by 65536; the log format gives it no physical unit";
inline constexpr char kSeaWaterPressure[] = "sea_water_pressure";
inline constexpr char kAbsolutePressure[] =
    "Absolute pressure, as the unit measures it: the water's and the atmosphere's above it";
inline constexpr char kDepthComment[] =
    "Depth below the surface of the record's external pressure (bar, or ext_bar in the system group): (pressure - "
    "surface_bar) * 100000 / (density_kg_m3 * 9.80665), with the file's surface_bar and the dives group's "
    "density_kg_m3; negative above the surface. NaN where the surface pressure is not known (no pressure readings, "
    "and none given)";
inline constexpr char kEulerComment[] =
    "From the quaternion, normalised first, in the recorder's own frame: the aerospace Z-Y-X angles, heading "
    "about z (0 to below 360), then pitch about the new y (-90 to 90), then roll about the newest x (above -180 "
    "to 180); at pitch +-90 (gimbal lock) roll is 0 and heading takes the whole turn; to the millionth of a "
    "degree. NaN where the quaternion is not valid";

// The angles' comment in a run with a calibration.
inline constexpr char kCalibratedEulerComment[] =
    "From the quaternion, normalised first: the aerospace Z-Y-X angles, heading about z (0 to below 360), then "
    "pitch about the new y (-90 to 90), then roll about the newest x (above -180 to 180); of the animal where the "
    "unit's block of the calibration file gives a tag-to-body rotation (the quaternion times the rotation's "
    "inverse), else of the recorder; at pitch +-90 (gimbal lock) roll is 0 and heading takes the whole turn; to "
    "the millionth of a degree. NaN where the quaternion is not valid";

// Every kind's rows start with these three.
inline constexpr RecordField kOffset = {"offset", FieldType::u64, "byte", "byte offset of the record in the input file",
                                        nullptr, nullptr, [](const RecordRow& r) { return count(r.rec.offset); }};
inline constexpr RecordField kUtc = {"utc",     FieldType::instant, nullptr, "time of the record",
                                     nullptr,   nullptr,            timeOf,  inCsv | inColumns,
                                     nullptr,   "utc_ns"};
inline constexpr RecordField kTime = {"time_s", FieldType::f64, kTimeUnits, "time of the record", kTimeComment,
                                      "time",   timeOf,         inAll,      "time",               nullptr,
                                      0,        true};

inline constexpr RecordField kHeader[] = {
    kOffset,
    kUtc,
    kTime,
    {"ver", FieldType::u16, nullptr, "format version of the recording", nullptr, nullptr,
     [](const RecordRow& r) { return count(r.rec.header.ver); }},
    {"id", FieldType::u16, nullptr, "identifier of the recording unit", nullptr, nullptr,
     [](const RecordRow& r) { return count(r.rec.header.id); }},
    {"rate", FieldType::u16, "s-1", "inertial records per second", nullptr, nullptr,
     [](const RecordRow& r) { return count(r.rec.header.rate); }},
    {"duration_s", FieldType::f64, "s", "duration of the recording", nullptr, nullptr,
     [](const RecordRow& r) { return real(r.rec.header.durS); }},
};
inline constexpr RecordField kMarker[] = {kOffset, kUtc, kTime};

template <int I>
constexpr RecordField accField(const char* name, const char* longName) {
    return {name, FieldType::fixed, "1", longName, kAccComment, nullptr,
            [](const RecordRow& r) { return raw(r.rec.inertial.accRaw[I], r.rec.inertial.acc[I]); }, inAll, nullptr, nullptr, 16};
}
template <int I>
constexpr RecordField quatField(const char* name, const char* longName) {
    return {name, FieldType::fixed, "1", longName, kQuatComment, nullptr,
            [](const RecordRow& r) { return raw(r.rec.inertial.quatRaw[I], r.rec.inertial.quat[I]); }, inAll, nullptr, nullptr, 14};
}
inline constexpr RecordField kInertial[] = {
    kOffset,
    kUtc,
    kTime,
    {"sample", FieldType::u64, "1", "inertial records since the latest second marker or file header",
     "Counts from 0 at each time base: the record's time is the base plus sample / rate", nullptr,
     [](const RecordRow& r) { return count(r.rec.inertial.sample); }},
    accField<0>("acc0", "acceleration, axis 0"),
    accField<1>("acc1", "acceleration, axis 1"),
    accField<2>("acc2", "acceleration, axis 2"),
    quatField<0>("quat0", "orientation quaternion, component 0 (w, the scalar part)"),
    quatField<1>("quat1", "orientation quaternion, component 1 (x)"),
    quatField<2>("quat2", "orientation quaternion, component 2 (y)"),
    quatField<3>("quat3", "orientation quaternion, component 3 (z)"),
    {"norm", FieldType::f64, "1", "length of the orientation quaternion",
     "In the unit of quat: 1 for a rotation; the square root of the components' squares summed in order", nullptr,
     [](const RecordRow& r) { return real(r.rec.inertial.norm); }},
    {"valid", FieldType::flag, nullptr, "quaternion length within 1 +- epsilon",
     "Every record is kept; select valid == 1 for the records the decoder accepts", nullptr,
     [](const RecordRow& r) { return count(r.rec.inertial.valid ? 1 : 0); }},
};
inline constexpr RecordField kAngles[] = {
    {"heading", FieldType::angle, "degree", "heading", kEulerComment, nullptr,
     [](const RecordRow& r) { return real(r.derived.angles ? r.derived.angles->heading : kNaN); }, inCsv | inNetcdf,
     nullptr, nullptr, 0, true},
    {"pitch", FieldType::angle, "degree", "pitch", kEulerComment, nullptr,
     [](const RecordRow& r) { return real(r.derived.angles ? r.derived.angles->pitch : kNaN); }, inCsv | inNetcdf,
     nullptr, nullptr, 0, true},
    {"roll", FieldType::angle, "degree", "roll", kEulerComment, nullptr,
     [](const RecordRow& r) { return real(r.derived.angles ? r.derived.angles->roll : kNaN); }, inCsv | inNetcdf,
     nullptr, nullptr, 0, true},
};

inline constexpr char kStaticComment[] =
    "The running mean of the axis's acceleration over the --dba-window centred on the record (window / 2 on "
    "either side, as many records as the rate gives), within the record's stretch: a file header, and a step "
    "between inertial records of more than 1.5 sampling intervals or back, start a new one, and at a stretch's "
    "ends the window holds the records there are. Every record takes part, valid quaternion or not; to the "
    "millionth of the unit. NaN where the recording gives no rate";
inline constexpr char kDynamicComment[] =
    "The axis's acceleration less its static part (static_acc); to the millionth of the unit";
inline constexpr char kOdbaComment[] =
    "Overall dynamic body acceleration: |dynamic_acc0| + |dynamic_acc1| + |dynamic_acc2|; to the millionth "
    "of the unit";
inline constexpr char kVedbaComment[] =
    "Vectorial dynamic body acceleration: sqrt(dynamic_acc0^2 + dynamic_acc1^2 + dynamic_acc2^2); to the "
    "millionth of the unit";
template <int I>
constexpr RecordField staticField(const char* name, const char* longName) {
    return {name, FieldType::millionths, "1", longName, kStaticComment, nullptr,
            [](const RecordRow& r) { return real(r.derived.dba ? r.derived.dba->staticAcc[I] : kNaN); }, inAll,
            nullptr, nullptr, 0, true};
}
template <int I>
constexpr RecordField dynamicField(const char* name, const char* longName) {
    return {name, FieldType::millionths, "1", longName, kDynamicComment, nullptr,
            [](const RecordRow& r) { return real(r.derived.dba ? r.derived.dba->dynamic[I] : kNaN); }, inAll,
            nullptr, nullptr, 0, true};
}
// In the recording's own unit of acceleration (acc's).
inline constexpr RecordField kDba[] = {
    staticField<0>("static_acc0", "static acceleration, axis 0"),
    staticField<1>("static_acc1", "static acceleration, axis 1"),
    staticField<2>("static_acc2", "static acceleration, axis 2"),
    dynamicField<0>("dynamic_acc0", "dynamic acceleration, axis 0"),
    dynamicField<1>("dynamic_acc1", "dynamic acceleration, axis 1"),
    dynamicField<2>("dynamic_acc2", "dynamic acceleration, axis 2"),
    {"odba", FieldType::millionths, "1", "overall dynamic body acceleration", kOdbaComment, nullptr,
     [](const RecordRow& r) { return real(r.derived.dba ? r.derived.dba->odba : kNaN); }, inAll, nullptr, nullptr, 0,
     true},
    {"vedba", FieldType::millionths, "1", "vectorial dynamic body acceleration", kVedbaComment, nullptr,
     [](const RecordRow& r) { return real(r.derived.dba ? r.derived.dba->vedba : kNaN); }, inAll, nullptr, nullptr,
     0, true},
};

// The calibrated values (--calibration), in the units the calibration file
// gives: the acceleration's unit is the run's, which the outputs write in
// place of kCalibratedAccUnits; pressure is in bar.
inline constexpr char kCalibratedAccUnits[] = "1";
inline constexpr char kCalAccComment[] =
    "(acc - acc_offset) * acc_gain of the unit's block of the calibration file, along the recorder's axis; to the "
    "millionth of the unit. NaN where the file has no block for the recording's unit";
inline constexpr char kBodyAccComment[] =
    "The calibrated acceleration (cal_acc0..2) turned by the unit's tag-to-body rotation into the animal's axes "
    "(0 forward, 1 to the right, 2 down, as the angles' frame; the recorder's own axes where the block gives no "
    "rotation); to the millionth of the unit. NaN where the file has no block for the recording's unit";
inline constexpr char kCalBarComment[] =
    "(pressure - pressure_offset) * pressure_gain of the unit's block of the calibration file; to the millionth "
    "of a bar. NaN where the file has no block for the recording's unit";
template <int I, bool Body>
constexpr RecordField calAccField(const char* name, const char* longName) {
    return {name, FieldType::millionths, kCalibratedAccUnits, longName, Body ? kBodyAccComment : kCalAccComment,
            nullptr,
            [](const RecordRow& r) {
                if (r.derived.cal == nullptr) return real(kNaN);
                double tag[3], body[3];
                calibratedAcc(*r.derived.cal, r.rec.inertial.acc, tag, body);
                return real(Body ? body[I] : tag[I]);
            },
            inAll, nullptr, nullptr, 0, true};
}
inline constexpr RecordField kCalInertial[] = {
    calAccField<0, false>("cal_acc0", "calibrated acceleration, axis 0 of the recorder"),
    calAccField<1, false>("cal_acc1", "calibrated acceleration, axis 1 of the recorder"),
    calAccField<2, false>("cal_acc2", "calibrated acceleration, axis 2 of the recorder"),
    calAccField<0, true>("body_acc0", "calibrated acceleration, axis 0 of the animal (forward)"),
    calAccField<1, true>("body_acc1", "calibrated acceleration, axis 1 of the animal (right)"),
    calAccField<2, true>("body_acc2", "calibrated acceleration, axis 2 of the animal (down)"),
};
template <bool System>
constexpr RecordField calBarField(const char* name) {
    return {name, FieldType::millionths, "bar", "calibrated external pressure", kCalBarComment, kSeaWaterPressure,
            [](const RecordRow& r) {
                if (r.derived.cal == nullptr) return real(kNaN);
                return real(calibratedBar(*r.derived.cal, System ? r.rec.system.extBar : r.rec.pressure.bar));
            },
            inAll, nullptr, nullptr, 0, true};
}
inline constexpr RecordField kCalPressure[] = {calBarField<false>("cal_bar")};
inline constexpr RecordField kCalSystem[] = {calBarField<true>("cal_ext_bar")};

inline constexpr RecordField kPressure[] = {
    kOffset,
    kUtc,
    kTime,
    {"counts", FieldType::u16, "1", "external pressure, converter counts", nullptr, nullptr,
     [](const RecordRow& r) { return count(r.rec.pressure.counts); }},
    {"volts", FieldType::f64, "V", "external pressure, sensor voltage", nullptr, nullptr,
     [](const RecordRow& r) { return real(r.rec.pressure.volts); }},
    {"bar", FieldType::f32, "bar", "external pressure", kAbsolutePressure, kSeaWaterPressure,
     [](const RecordRow& r) { return real32(r.rec.pressure.bar); }},
};
inline constexpr RecordField kPressureDepth[] = {
    {"depth_m", FieldType::f32, "m", "depth of the external pressure", kDepthComment, "depth",
     [](const RecordRow& r) { return real32(r.derived.depth); }, inAll, nullptr, nullptr, 0, true, "down"},
};

inline constexpr RecordField kIndex[] = {
    kOffset,
    kUtc,
    kTime,
    {"duration_s", FieldType::f64, "s", "duration of the logged file", nullptr, nullptr,
     [](const RecordRow& r) { return real(r.rec.index.durS); }},
    {"max_val", FieldType::f64, "1", "highest value recorded in the logged file", kMaxValComment, nullptr,
     [](const RecordRow& r) { return real(r.rec.index.maxVal); }},
    {"file", FieldType::text, nullptr, "name of the logged file",
     "Bytes outside printable ASCII are written \\xHH and the backslash \\\\", nullptr,
     [](const RecordRow& r) { return text(r.rec.index.file); }},
};

inline constexpr RecordField kSystem[] = {
    kOffset,
    kUtc,
    kTime,
    {"batt_v", FieldType::f64, "V", "battery supply voltage", nullptr, nullptr,
     [](const RecordRow& r) { return real(r.rec.system.batt); }},
    {"vmodem_v", FieldType::f64, "V", "modem supply voltage", nullptr, nullptr,
     [](const RecordRow& r) { return real(r.rec.system.vmodem); }},
    {"ext_bar", FieldType::f32, "bar", "external pressure", kAbsolutePressure, kSeaWaterPressure,
     [](const RecordRow& r) { return real32(r.rec.system.extBar); }},
    {"int_psia", FieldType::f32, "psi", "internal pressure of the housing", "Absolute pressure", nullptr,
     [](const RecordRow& r) { return real32(r.rec.system.intPsia); }},
    {"temp_degc", FieldType::f32, "degree_Celsius", "temperature inside the housing", nullptr, nullptr,
     [](const RecordRow& r) { return real32(r.rec.system.tempC); }},
    {"hum_pct", FieldType::f32, "percent", "relative humidity inside the housing", nullptr, nullptr,
     [](const RecordRow& r) { return real32(r.rec.system.humPct); }},
};
inline constexpr RecordField kSystemDepth[] = {
    {"ext_depth_m", FieldType::f32, "m", "depth of the external pressure", kDepthComment, "depth",
     [](const RecordRow& r) { return real32(r.derived.depth); }, inAll, nullptr, nullptr, 0, true, "down"},
};

// One row per dive found, in the order found.
inline constexpr DiveField kDives[] = {
    {"number", FieldType::u64, nullptr, "number of the dive, from 1", nullptr, nullptr,
     [](const Dive& d) { return count(d.number); }},
    {"start_utc", FieldType::instant, kTimeUnits, "start of the dive: the first reading deeper than the threshold",
     nullptr, nullptr, [](const Dive& d) { return real(d.start); }, inAll, nullptr, "start_ns"},
    {"end_utc", FieldType::instant, kTimeUnits, "end of the dive: the first reading after it back above the threshold",
     "The last reading where the recording ends under water", nullptr, [](const Dive& d) { return real(d.end); },
     inAll, nullptr, "end_ns"},
    {"duration_s", FieldType::f64, "s", "duration of the dive", nullptr, nullptr,
     [](const Dive& d) { return real(d.duration); }},
    {"max_depth_m", FieldType::f64, "m", "maximum depth of the dive", nullptr, nullptr,
     [](const Dive& d) { return real(d.maxDepth); }, inAll, nullptr, nullptr, 0, false, "down"},
    {"max_depth_utc", FieldType::instant, kTimeUnits, "time of the maximum depth", nullptr, nullptr,
     [](const Dive& d) { return real(d.maxDepthTime); }, inAll, nullptr, "max_depth_ns"},
    {"bottom_time_s", FieldType::f64, "s", "time deeper than 80 % of the maximum depth",
     "From the first to the last reading deeper than 80 % of the dive's maximum depth", nullptr,
     [](const Dive& d) { return real(d.bottomTime); }},
    {"descent_rate_m_s", FieldType::f64, "m s-1", "descent rate, from the threshold to the bottom phase", nullptr,
     nullptr, [](const Dive& d) { return real(d.descentRate); }},
    {"ascent_rate_m_s", FieldType::f64, "m s-1", "ascent rate, from the bottom phase to the threshold", nullptr,
     nullptr, [](const Dive& d) { return real(d.ascentRate); }},
    {"first_offset", FieldType::u64, "byte", "byte offset of the dive's first pressure record", nullptr, nullptr,
     [](const Dive& d) { return count(d.firstOffset); }},
    {"last_offset", FieldType::u64, "byte", "byte offset of the dive's last pressure record deeper than the threshold",
     nullptr, nullptr, [](const Dive& d) { return count(d.lastOffset); }},
    {"descent_time_s", FieldType::f64, "s", "duration of the descent, from the start to the bottom phase", nullptr,
     nullptr, [](const Dive& d) { return real(d.descentTime); }},
    {"ascent_time_s", FieldType::f64, "s", "duration of the ascent, from the bottom phase to the end", nullptr,
     nullptr, [](const Dive& d) { return real(d.ascentTime); }},
    {"surface_after_s", FieldType::f64, "s", "post-dive surface interval, from the end of the dive to the next one's start",
     "Missing (NaN) after the last dive", nullptr, [](const Dive& d) { return real(d.surfaceAfter); }, inAll, nullptr,
     nullptr, 0, true},
    {"wiggles", FieldType::u64, "1", "wiggles in the bottom phase",
     "Rises of at least 0.5 m within the bottom phase, each followed by a fall of at least 0.5 m", nullptr,
     [](const Dive& d) { return count(d.wiggles); }},
    {"cut", FieldType::flag, nullptr, "dive cut by the start or end of the readings",
     "1 where the readings start or end under water, so that the dive's figures are of a part of it", nullptr,
     [](const Dive& d) { return count(d.cut ? 1 : 0); }},
};

}  // namespace fields

}  // namespace zarn
