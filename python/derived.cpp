/*
 * Computes columns derived from numpy arrays as the exports derive them: Euler angles from
 * quaternions, and dynamic body acceleration from the inertial records. Both functions check that
 * the input lengths match, allocate their output arrays, then fill them with the GIL released,
 * since the loop touches only raw buffers.
 */
#include "derived.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/dba.h"
#include "analysis/orientation.h"

namespace zarn::python {

// Heading, pitch and roll of each quaternion, NaN where `valid` is false;
// with `millionths`, rounded as the exports write them.
py::tuple eulerOf(py::array_t<double, py::array::c_style | py::array::forcecast> w,
                  py::array_t<double, py::array::c_style | py::array::forcecast> x,
                  py::array_t<double, py::array::c_style | py::array::forcecast> y,
                  py::array_t<double, py::array::c_style | py::array::forcecast> z,
                  py::array_t<bool, py::array::c_style | py::array::forcecast> valid, bool millionths) {
    const auto n = w.size();
    if (x.size() != n || y.size() != n || z.size() != n || valid.size() != n)
        throw py::value_error("the quaternion's columns differ in length");
    py::array_t<double> heading(n), pitch(n), roll(n);
    const double *pw = w.data(), *px = x.data(), *py_ = y.data(), *pz = z.data();
    const bool* pv = valid.data();
    double *h = heading.mutable_data(), *p = pitch.mutable_data(), *r = roll.mutable_data();
    {
        py::gil_scoped_release release;
        const double nan = std::nan("");
        for (py::ssize_t i = 0; i < n; ++i) {
            // Invalid rows skip the conversion and get three NaNs; millionths rounding applies
            // only to valid rows.
            Euler e = pv[i] ? eulerFromQuaternion(pw[i], px[i], py_[i], pz[i]) : Euler{nan, nan, nan};
            if (millionths && pv[i]) {
                // As the exports write them: to the millionth of a degree.
                e = millionthsOf(e);
                // Back to degrees, so the result keeps six decimals; for example a heading of
                // 12.3456789 comes back as 12.345679 when rounded.
                e = Euler{e.heading / 1e6, e.pitch / 1e6, e.roll / 1e6};
            }
            h[i] = e.heading;
            p[i] = e.pitch;
            r[i] = e.roll;
        }
    }
    return py::make_tuple(heading, pitch, roll);
}

// The dynamic body acceleration of each inertial record, as the exports
// compute it: (static_acc0..2, dynamic_acc0..2, odba, vedba), from the
// inertial records' offsets, times and accelerations and the file headers'
// offsets and rates (each header starts a stretch of the records after it).
py::tuple dbaColumns(py::array_t<uint64_t, py::array::c_style | py::array::forcecast> offset,
                py::array_t<double, py::array::c_style | py::array::forcecast> time,
                py::array_t<double, py::array::c_style | py::array::forcecast> acc0,
                py::array_t<double, py::array::c_style | py::array::forcecast> acc1,
                py::array_t<double, py::array::c_style | py::array::forcecast> acc2,
                py::array_t<uint64_t, py::array::c_style | py::array::forcecast> headerOffset,
                py::array_t<uint16_t, py::array::c_style | py::array::forcecast> headerRate, double windowS) {
    const auto n = offset.size();
    if (time.size() != n || acc0.size() != n || acc1.size() != n || acc2.size() != n)
        throw py::value_error("the inertial columns differ in length");
    if (headerOffset.size() != headerRate.size()) throw py::value_error("the header columns differ in length");
    // The negated test also rejects a NaN window.
    if (!(windowS > 0) || windowS > kMaxDbaWindow) throw py::value_error("dba_window must be above 0 and at most 600");
    std::vector<py::array_t<double>> out;
    // Eight arrays, in the order of the returned tuple.
    for (int k = 0; k < 8; ++k) out.emplace_back(n);
    double* to[8];
    for (int k = 0; k < 8; ++k) to[k] = out[static_cast<size_t>(k)].mutable_data();
    const uint64_t* off = offset.data();
    const double* t = time.data();
    const double* acc[3] = {acc0.data(), acc1.data(), acc2.data()};
    const uint64_t* ho = headerOffset.data();
    const uint16_t* hr = headerRate.data();
    const auto nh = headerOffset.size();
    {
        py::gil_scoped_release release;
        DbaWindow<py::ssize_t> window(windowS);
        // The window may hand back a row later than it was added, so the callback takes the row
        // index and writes to that row.
        const auto put = [&](const py::ssize_t& i, const DbaValues& v) {
            const double values[8] = {v.staticAcc[0], v.staticAcc[1], v.staticAcc[2], v.dynamic[0],
                                      v.dynamic[1],   v.dynamic[2],   v.odba,         v.vedba};
            // The window's values are divided by 1e6, so 1500000 is written as 1.5.
            for (int k = 0; k < 8; ++k) to[k][i] = values[k] / 1e6;
        };
        py::ssize_t h = 0;
        for (py::ssize_t i = 0; i < n; ++i) {
            // Starts a new stretch, at that header's rate, for every header whose offset lies
            // before this record's offset. This needs both offset columns in ascending order;
            // headers after the last record start nothing.
            for (; h < nh && ho[h] < off[i]; ++h) window.startStretch(hr[h], put);
            int32_t raw[3];
            // Scales by 2^16 and truncates toward zero; for example 0.5 becomes 32768.
            for (int j = 0; j < 3; ++j) raw[j] = static_cast<int32_t>(std::ldexp(acc[j][i], 16));
            // A record whose time is NaN is marked as having no time and is given 0.0.
            window.add(i, raw, !std::isnan(t[i]), std::isnan(t[i]) ? 0.0 : t[i], put);
        }
        // Gives the rows still held in the window their values once the input ends.
        window.flush(put);
    }
    return py::make_tuple(out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7]);
}

}  // namespace zarn::python
