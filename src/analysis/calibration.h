// A calibration file (--calibration): for each recording unit, by its ID,
// what turns the recorder's values into physical ones and the recorder's
// axes into the animal's.
//
//   {
//     "17": {
//       "acc_unit": "m s-2",                  // or "g": the unit of the calibrated acceleration
//       "acc_offset": [0.01, -0.02, 0.0],     // per axis, in acc's own unit (counts / 65536)
//       "acc_gain": [9.80665, 9.80665, 9.80665],
//       "pressure_offset": 0.012,             // bar
//       "pressure_gain": 1.0,
//       "rotation": {"quaternion": [w, x, y, z]},   // or {"heading": h, "pitch": p, "roll": r}, degrees
//       "attributes": {"animal": "F12", "species": "Arctocephalus gazella"}
//     }
//   }
//
// Calibrated acceleration, per axis of the recorder: (acc - offset) * gain.
// In the animal's frame: that vector turned by the tag-to-body rotation
// (body = R * tag; the identity where no rotation is given). Calibrated
// pressure: (bar - offset) * gain. Every key but acc_unit may be left out
// (offset 0, gain 1, no rotation, no attributes); every unit's block gives
// the same acc_unit, so that a column has one unit.
//
// The rotation is that of the tag on the animal: heading, pitch and roll
// (the aerospace Z-Y-X angles, as --euler gives them) of the tag's axes in
// the animal's, or the same as a quaternion (w, x, y, z) of length 1 (within
// 0.001; it is then normalised). A record's orientation in the animal's
// frame is its quaternion times the rotation's inverse.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analysis/dba.h"

namespace zarn {

struct UnitCalibration {
    uint16_t unit = 0;
    double accOffset[3] = {0, 0, 0};
    double accGain[3] = {1, 1, 1};
    double pressureOffset = 0;
    double pressureGain = 1;
    bool hasRotation = false;
    double rotation[4] = {1, 0, 0, 0};  // tag to body, (w, x, y, z), of length 1
    double matrix[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // the same: body = matrix * tag
    std::vector<std::pair<std::string, std::string>> attributes;  // in the file's order
};

struct Calibration {
    std::string path;     // as given
    std::string content;  // the file's bytes
    std::string sha256;   // of them, 64 hexadecimal digits
    std::string accUnit;  // "m s-2" or "g"
    std::vector<UnitCalibration> units;  // by unit ID, ascending

    // The block of a unit; null where the file has none.
    const UnitCalibration* find(uint16_t unit) const;
    // The unit of the calibrated acceleration as NetCDF's units attribute
    // writes it: udunits knows no "g" of acceleration (g is the gram), so
    // the standard gravity is written out.
    const char* accUnitsCf() const { return accUnit == "g" ? "9.80665 m s-2" : "m s-2"; }
};

// Reads and checks the file. Returns false with `error` set to one line
// naming the file and the key at fault (without the program's name).
bool loadCalibration(const std::string& path, Calibration& out, std::string& error);
// The same from the file's bytes already read.
bool parseCalibration(const std::string& path, std::string content, Calibration& out, std::string& error);

// The calibrated acceleration in the animal's frame as DBA's map from
// counts: matrix * diag(gain) * (count / 65536 - offset).
AccTransform bodyTransform(const UnitCalibration& c);

// Calibrated values, each in whole millionths of its unit, rounded to the
// nearest (NaN stays NaN). Inline: the NetCDF module computes them too.
inline void calibratedAcc(const UnitCalibration& c, const double acc[3], double tag[3], double body[3]) {
    double exact[3];
    for (int i = 0; i < 3; ++i) exact[i] = (acc[i] - c.accOffset[i]) * c.accGain[i];
    for (int i = 0; i < 3; ++i) {
        double b = c.matrix[i][0] * exact[0];
        b += c.matrix[i][1] * exact[1];
        b += c.matrix[i][2] * exact[2];
        tag[i] = dbaWhole(exact[i] * 1e6);
        body[i] = dbaWhole(b * 1e6);
    }
}
inline double calibratedBar(const UnitCalibration& c, double bar) {
    return dbaWhole((bar - c.pressureOffset) * c.pressureGain * 1e6);
}

// A record's orientation quaternion (w, x, y, z) turned into the animal's:
// q times the inverse of the tag-to-body rotation, of q's length.
inline void bodyQuaternion(const UnitCalibration& c, const double q[4], double out[4]) {
    const double w = c.rotation[0], x = -c.rotation[1], y = -c.rotation[2], z = -c.rotation[3];
    out[0] = q[0] * w - q[1] * x - q[2] * y - q[3] * z;
    out[1] = q[0] * x + q[1] * w + q[2] * z - q[3] * y;
    out[2] = q[0] * y - q[1] * z + q[2] * w + q[3] * x;
    out[3] = q[0] * z + q[1] * y - q[2] * x + q[3] * w;
}

// Why a deployment attribute (--attr, a calibration block's "attributes")
// cannot be written as given; empty when it can. Its key is a name (a letter,
// then letters, digits and underscores, at most 64) that none of the
// NetCDF file's own global attributes has; its value is UTF-8 text without
// control characters.
std::string attributeFault(const std::string& key, const std::string& value);

// The unit ID of the first file header of a recording, read from its
// first bytes; false where there is none among them (or the file cannot
// be read: the run says so).
bool firstUnitId(const std::string& path, uint16_t& unit);

}  // namespace zarn
