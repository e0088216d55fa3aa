/*
 * Reads a calibration file, a JSON object of blocks keyed by unit ID, into a Calibration. Each
 * block gives the acceleration unit, offsets, gains, the pressure terms, an optional rotation and
 * extra attributes. The helpers throw a Fault naming the key at fault, and parseCalibration
 * catches it once and turns it into a "path: key: what" message. Blocks are kept sorted by unit so
 * that find can binary-search them, and every block must name the same acceleration unit.
 * bodyTransform folds a block into one affine map, and firstUnitId decodes the head of a recording
 * for the unit ID in its first header.
 */
#include "analysis/calibration.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "decode/decoder.h"
#include "util/sha256.h"

namespace zarn {

namespace {

using nlohmann::json;

constexpr double kPi = 3.14159265358979323846;
// A quaternion is accepted when its length is within 1e-3 of 1, and is then divided by that
// length: 1.0005 passes and is rescaled, while 1.002 is refused.
constexpr double kRotationTolerance = 1e-3;
// Checked while loadCalibration reads, so an oversized file is refused before it is parsed.
constexpr size_t kMaxCalibrationBytes = size_t{1} << 20;

// A fault of the file, at a key.
struct Fault {
    std::string key;
    std::string what;
};

// A JSON text shown in a message: the key as the file spells it, quoted.
std::string quoted(const std::string& key) {
    return json(key).dump(-1, ' ', true, json::error_handler_t::replace);
}

// Offsets and gains are held within a million either way, so that every
// calibrated value, in millionths, stays a 64-bit integer.
constexpr double kMaxTerm = 1e6;

// The message is chosen by the limit, and 3600 is the only other limit passed, for angles. For
// example, 2e6 gives "out of range (-1e6 to 1e6)".
double number(const json& v, const std::string& key, double limit = kMaxTerm) {
    if (!v.is_number()) throw Fault{key, "not a number"};
    const double x = v.get<double>();
    if (!(std::fabs(x) <= limit)) throw Fault{key, limit == kMaxTerm ? "out of range (-1e6 to 1e6)" : "out of range (-3600 to 3600)"};
    return x;
}

// Faults in an element name it by index, as in "acc_offset"[1].
void triple(const json& v, const std::string& key, double out[3]) {
    if (!v.is_array() || v.size() != 3) throw Fault{key, "not a list of three numbers, one per axis"};
    for (size_t i = 0; i < 3; ++i) out[i] = number(v[i], key + "[" + std::to_string(i) + "]");
}

// Only an exact 0 is refused; any nonzero gain within the range passes.
double gain(const json& v, const std::string& key) {
    const double g = number(v, key);
    if (g == 0) throw Fault{key, "a gain of 0"};
    return g;
}

// The quaternion of the aerospace Z-Y-X angles (degrees): about z, then
// the new y, then the newest x.
void quaternionOfAngles(double heading, double pitch, double roll, double q[4]) {
    // Dividing by 360 rather than 180 gives half-angles in radians, as the quaternion needs.
    // Heading 90 with no pitch or roll gives h = π/4 and q = (0.707, 0, 0, 0.707).
    const double h = heading * kPi / 360, p = pitch * kPi / 360, r = roll * kPi / 360;
    const double ch = std::cos(h), sh = std::sin(h), cp = std::cos(p), sp = std::sin(p), cr = std::cos(r),
                 sr = std::sin(r);
    q[0] = ch * cp * cr + sh * sp * sr;
    q[1] = ch * cp * sr - sh * sp * cr;
    q[2] = ch * sp * cr + sh * cp * sr;
    q[3] = sh * cp * cr - ch * sp * sr;
}

// Accepts either a quaternion or any of heading, pitch and roll, with a missing angle taken as 0.
// It sets c.rotation, normalised, and the matching 3×3 matrix.
void rotation(const json& v, const std::string& key, UnitCalibration& c) {
    if (!v.is_object()) throw Fault{key, "not an object with a quaternion or heading, pitch and roll"};
    double angles[3] = {0, 0, 0};
    bool anyAngle = false;
    const char* kAngleKeys[3] = {"heading", "pitch", "roll"};
    for (const auto& [name, value] : v.items()) {
        const std::string at = key + "." + quoted(name);
        if (name == "quaternion") {
            if (!value.is_array() || value.size() != 4) throw Fault{at, "not a list of four numbers (w, x, y, z)"};
            double n2 = 0;
            for (size_t i = 0; i < 4; ++i) {
                c.rotation[i] = number(value[i], at + "[" + std::to_string(i) + "]");
                n2 += c.rotation[i] * c.rotation[i];
            }
            const double n = std::sqrt(n2);
            if (!(std::fabs(n - 1) <= kRotationTolerance))
                throw Fault{at, "no rotation: its length is " + std::to_string(n) + ", not 1"};
            for (double& x : c.rotation) x /= n;
        } else {
            const std::string& angle = name;  // clang 14 lets no lambda capture a structured binding
            const auto* k = std::find_if(std::begin(kAngleKeys), std::end(kAngleKeys),
                                         [&angle](const char* a) { return angle == a; });
            if (k == std::end(kAngleKeys)) throw Fault{at, "unknown key"};
            // Angles are limited to ±3600 degrees, and pitch is narrowed below.
            angles[k - std::begin(kAngleKeys)] = number(value, at, 3600);
            anyAngle = true;
        }
    }
    // Checked only after the loop, because the keys can come in any order.
    if (anyAngle && v.contains("quaternion")) throw Fault{key, "both a quaternion and angles"};
    if (!anyAngle && !v.contains("quaternion")) throw Fault{key, "no rotation: neither a quaternion nor angles"};
    if (anyAngle) {
        // The bounds are inclusive, so a pitch of exactly ±90 is accepted.
        if (!(angles[1] >= -90 && angles[1] <= 90))
            throw Fault{key + ".\"pitch\"", "no rotation: a pitch outside -90 to 90"};
        quaternionOfAngles(angles[0], angles[1], angles[2], c.rotation);
    }
    c.hasRotation = true;
    // The rotation matrix of the unit quaternion (w, x, y, z). (1, 0, 0, 0) gives the identity.
    // The heading-90 quaternion gives m[0][1] = -1 and m[1][0] = 1, which turns the x axis onto y.
    const double w = c.rotation[0], x = c.rotation[1], y = c.rotation[2], z = c.rotation[3];
    const double m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    std::copy(&m[0][0], &m[0][0] + 9, &c.matrix[0][0]);
}

// One unit's block.
void unitBlock(const json& v, const std::string& key, UnitCalibration& c, std::string& accUnit,
               std::string& accUnitKey) {
    if (!v.is_object()) throw Fault{key, "not an object"};
    // acc_unit is required in every block, even one that has no acceleration terms.
    if (!v.contains("acc_unit")) throw Fault{key + ".\"acc_unit\"", "missing (\"m s-2\" or \"g\")"};
    for (const auto& [name, value] : v.items()) {
        const std::string at = key + "." + quoted(name);
        if (name == "acc_unit") {
            if (!value.is_string() || (value != "m s-2" && value != "g")) throw Fault{at, "neither \"m s-2\" nor \"g\""};
            const std::string unit = value.get<std::string>();
            // The first block read fixes accUnit. A later block that differs is refused, and the
            // message names the key that set it.
            if (!accUnit.empty() && unit != accUnit)
                throw Fault{at, "\"" + unit + "\" where " + accUnitKey + " is \"" + accUnit + "\": one unit for every block"};
            accUnit = unit;
            accUnitKey = at;
        } else if (name == "acc_offset") {
            triple(value, at, c.accOffset);
        } else if (name == "acc_gain") {
            triple(value, at, c.accGain);
            // Each axis is checked on its own, so the fault names the index of the zero gain.
            for (size_t i = 0; i < 3; ++i)
                if (c.accGain[i] == 0) throw Fault{at + "[" + std::to_string(i) + "]", "a gain of 0"};
        } else if (name == "pressure_offset") {
            c.pressureOffset = number(value, at);
        } else if (name == "pressure_gain") {
            c.pressureGain = gain(value, at);
        } else if (name == "rotation") {
            rotation(value, at, c);
        } else if (name == "attributes") {
            if (!value.is_object()) throw Fault{at, "not an object of texts"};
            for (const auto& [attr, text] : value.items()) {
                if (!text.is_string()) throw Fault{at + "." + quoted(attr), "not a text"};
                // attributeFault returns an empty text when the name and value are accepted, and
                // otherwise the reason.
                if (const std::string fault = attributeFault(attr, text.get<std::string>()); !fault.empty())
                    throw Fault{at + "." + quoted(attr), fault};
                c.attributes.emplace_back(attr, text.get<std::string>());
            }
        } else {
            throw Fault{at, "unknown key"};
        }
    }
}

}  // namespace

namespace {

// Rejects C0 controls and DEL, truncated sequences, two-byte leads below 0xc2, and continuation
// bytes outside 10xxxxxx. For example, "é" (c3 a9) decodes to U+00E9 and passes.
bool validUtf8WithoutControls(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        const size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
        if (n == 0 || (c >= 0xe0 && c < 0xf0 && n != 3) || i + n > s.size()) return false;
        uint32_t cp = c & (n == 2 ? 0x1f : n == 3 ? 0x0f : 0x07);
        for (size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3f);
        }
        // Refuses three-byte forms below U+0800 or in the surrogate range, and four-byte forms
        // outside U+10000 to U+10FFFF.
        if ((n == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)))
            return false;
        // U+0080 to U+009F can only come from a two-byte form.
        if (cp >= 0x80 && cp < 0xa0) return false;  // C1 controls
        i += n;
    }
    return true;
}

}  // namespace

std::string attributeFault(const std::string& key, const std::string& value) {
    // A name must start with a letter, then hold only letters, digits and _, with at most 64
    // characters.
    const bool named = !key.empty() && key.size() <= 64 &&
                       ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= 'A' && key[0] <= 'Z')) &&
                       std::all_of(key.begin(), key.end(), [](char ch) {
                           return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                                  ch == '_';
                       });
    if (!named) return "not a name (a letter, then letters, digits and _, at most 64)";
    // The NetCDF file's own global attributes, and the families of them.
    static const char* const kOwn[] = {"Conventions", "title", "comment", "source", "history", "epsilon",
                                       "unit_id", "first_marker_utc", "last_marker_utc", "unknown_bytes", "clean",
                                       "verdict", "surface_bar", "surface_bar_estimated", "orientation_convention",
                                       "orientation_frame", "dba_window_s", "dba_convention"};
    // Matched as prefixes, so "calibration_x" and "trim_a" are refused while "trim" alone is
    // allowed.
    static const char* const kOwnPrefixes[] = {"header_", "records_", "calibration", "trim_"};
    for (const char* own : kOwn)
        if (key == own) return "the NetCDF file has an attribute of that name of its own";
    for (const char* prefix : kOwnPrefixes)
        if (key.rfind(prefix, 0) == 0)
            return std::string("the NetCDF file's own attributes are named ") + prefix + "...";
    // The value is checked only after the name passes.
    if (!validUtf8WithoutControls(value)) return "its value is not UTF-8 text without control characters";
    return "";
}

// A binary search that relies on parseCalibration keeping units sorted ascending by unit; it
// returns null when the unit has no block.
const UnitCalibration* Calibration::find(uint16_t unit) const {
    const auto at = std::lower_bound(units.begin(), units.end(), unit,
                                     [](const UnitCalibration& c, uint16_t u) { return c.unit < u; });
    return at != units.end() && at->unit == unit ? &*at : nullptr;
}

// out is reset first, but after a fault it may still hold the blocks parsed before it. The error
// reads "path: key: what", with "(top)" as the key for a fault of the whole document.
bool parseCalibration(const std::string& path, std::string content, Calibration& out, std::string& error) {
    out = Calibration{};
    out.path = path;
    // Parses without exceptions; malformed text yields a discarded value instead.
    json doc = json::parse(content, nullptr, false);
    if (doc.is_discarded()) {
        error = path + ": not JSON";
        return false;
    }
    try {
        if (!doc.is_object() || doc.empty()) throw Fault{"(top)", "not an object of blocks keyed by unit ID"};
        std::string accUnitKey;
        for (const auto& [name, value] : doc.items()) {
            const std::string key = quoted(name);
            // One to five digits, so stoul cannot overflow. Leading zeros are allowed, so "007"
            // and "7" are both unit 7, and the second is refused as a duplicate.
            const bool digits = !name.empty() && name.size() <= 5 &&
                                std::all_of(name.begin(), name.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
            if (!digits || std::stoul(name) > 65535) throw Fault{key, "not a unit ID (0 to 65535)"};
            UnitCalibration c;
            c.unit = static_cast<uint16_t>(std::stoul(name));
            if (out.find(c.unit) != nullptr) throw Fault{key, "a second block of unit " + std::to_string(c.unit)};
            unitBlock(value, key, c, out.accUnit, accUnitKey);
            out.units.push_back(std::move(c));
            // Sorting after each push keeps find valid for the duplicate check on the next key.
            std::sort(out.units.begin(), out.units.end(),
                      [](const UnitCalibration& a, const UnitCalibration& b) { return a.unit < b.unit; });
        }
    } catch (const Fault& f) {
        error = path + ": " + f.key + ": " + f.what;
        return false;
    }
    // The hash is taken over the exact bytes read, which are also kept as content.
    out.sha256 = sha256Hex(content);
    out.content = std::move(content);
    return true;
}

bool loadCalibration(const std::string& path, Calibration& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::string content;
    char buf[65536];
    // The last, short read still appends its gcount bytes. The size is checked after each block,
    // so an oversized file stops at the first block that crosses 1 MiB.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        content.append(buf, static_cast<size_t>(in.gcount()));
        if (content.size() > kMaxCalibrationBytes) {
            error = path + ": larger than 1 MiB, which no calibration is";
            return false;
        }
    }
    // bad() marks a failed read, unlike the fail() set by reaching the end.
    if (in.bad()) {
        error = path + ": cannot read";
        return false;
    }
    return parseCalibration(path, std::move(content), out, error);
}

// Builds m = R·diag(g)/65536 and c = −R·(g∘o), so that m·a + c equals R·(g∘(a/65536 − o)) for a
// raw triple a. With the identity, g = 1 and o = 0, a raw 65536 gives 1.
AccTransform bodyTransform(const UnitCalibration& c) {
    AccTransform t;
    for (int i = 0; i < 3; ++i) {
        t.c[i] = 0;
        for (int j = 0; j < 3; ++j) {
            t.m[i][j] = c.matrix[i][j] * c.accGain[j] / 65536;
            t.c[i] -= c.matrix[i][j] * c.accGain[j] * c.accOffset[j];
        }
    }
    return t;
}

namespace {
// Asks for no inertial decoding and keeps the id of the first header record only.
class FirstHeader : public Sink {
public:
    InertialNeed inertialNeed() const override { return InertialNeed::none; }
    void record(const Record& r) override {
        if (r.type == headerRecord && !found) {
            found = true;
            unit = r.header.id;
        }
    }
    bool found = false;
    uint16_t unit = 0;
};
}  // namespace

// Only regular files are read, and only their first 64 KiB. It returns false when no header
// appears there or the file cannot be opened.
bool firstUnitId(const std::string& path, uint16_t& unit) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) return false;
    std::vector<uint8_t> head(size_t{1} << 16);
    const size_t n = std::fread(head.data(), 1, head.size(), fp);
    std::fclose(fp);
    Decoder decoder{DecodeOptions{}};
    FirstHeader first;
    decoder.addSink(first);
    InputFile in{};
    in.path = path.c_str();
    decoder.begin(in);
    decoder.feed(head.data(), n);
    decoder.finish();
    unit = first.unit;
    return first.found;
}

}  // namespace zarn
