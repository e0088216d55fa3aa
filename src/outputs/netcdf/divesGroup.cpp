// The dives group of the NetCDF file (groupWriter.h).
#include "outputs/netcdf/groupWriter.h"

namespace zarn {

void writeDives(NcFile& file, const std::vector<Dive>& dives, const DiveOptions& o) {
    const int ncid = file.id();
    int id = 0, dim = 0;
    if (!file.call([&] { return nc_def_grp(ncid, "dives", &id); })) return;
    if (!file.call([&] { return nc_def_dim(id, "record", NC_UNLIMITED, &dim); })) return;
    file.putText(id, NC_GLOBAL, "long_name", "dives found in the external pressure");
    file.putText(id, NC_GLOBAL, "comment",
                 "Depth is (bar - surface_bar) * 100000 / (density * 9.80665) in metres; a dive runs from the first "
                 "reading deeper than the threshold to the first reading after it that is not, and is kept when it "
                 "lasts at least the minimum; the bottom phase is the time deeper than 80 % of its maximum depth");
    const double settings[3] = {o.density, o.threshold, o.minSeconds};
    const char* names[3] = {"density_kg_m3", "dive_threshold_m", "dive_min_seconds"};
    for (int i = 0; i < 3; ++i)
        file.call([&] { return nc_put_att_double(id, NC_GLOBAL, names[i], NC_DOUBLE, 1, &settings[i]); });
    // A variable per field of the dives table, its values read through the
    // field's reader: counts as counts, times and the rest as reals.
    const size_t n = dives.size();
    std::vector<double> real(n);
    std::vector<unsigned long long> count(n);
    for (const DiveField& f : fields::kDives) {
        if ((f.outputs & inNetcdf) == 0) continue;
        const NcVar d = ncVarOf(f);
        int var = 0;
        if (!file.call([&] { return nc_def_var(id, d.name, ncType(d.type), 1, &dim, &var); })) return;
        file.putText(id, var, "long_name", d.longName);
        if (d.units != nullptr) file.putText(id, var, "units", d.units);
        if (d.positive != nullptr) file.putText(id, var, "positive", d.positive);
        if (f.type == FieldType::instant) file.putText(id, var, "calendar", "standard");
        if (d.comment != nullptr) file.putText(id, var, "comment", d.comment);
        if (n == 0) continue;
        const bool isCount = d.type == NcType::uint64;
        for (size_t i = 0; i < n; ++i) {
            const FieldValue x = f.read(dives[i]);
            if (isCount) count[i] = x.count;
            else real[i] = x.real;
        }
        const size_t start = 0;
        file.call([&] {
            return isCount ? nc_put_vara_ulonglong(id, var, &start, &n, count.data())
                           : nc_put_vara_double(id, var, &start, &n, real.data());
        }, n * 8);
    }
}

}  // namespace zarn
