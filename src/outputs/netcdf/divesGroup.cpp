// The dives group of the NetCDF file (groupWriter.h).
#include "outputs/netcdf/groupWriter.h"

namespace zarn {

void writeDives(NcFile& file, const DiveResults& dives, const DiveOptions& o) {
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
    // field's reader (counts as counts, times and the rest as reals) and
    // written a block at a time: the dives past the first thousand may lie
    // in a temporary file, read once per field.
    const size_t n = static_cast<size_t>(dives.kept());
    constexpr size_t kBlock = 4096;
    std::vector<double> real;
    std::vector<unsigned long long> count;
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
        // Counts and flags as whole numbers, the rest as reals.
        const bool isCount = f.type == FieldType::u16 || f.type == FieldType::u64 || f.type == FieldType::flag;
        size_t start = 0;
        auto put = [&] {
            const size_t m = isCount ? count.size() : real.size();
            if (m == 0) return true;
            const bool ok = file.call([&] {
                return isCount ? nc_put_vara_ulonglong(id, var, &start, &m, count.data())
                               : nc_put_vara_double(id, var, &start, &m, real.data());
            }, m * 8);
            start += m;
            count.clear();
            real.clear();
            return ok;
        };
        bool ok = true;
        try {
            dives.forEach([&](const Dive& x) {
                if (!ok) return;
                const FieldValue v = f.read(x);
                if (isCount) count.push_back(v.count);
                else real.push_back(v.real);
                if (count.size() + real.size() == kBlock) ok = put();
            });
        } catch (const SpillError& e) {
            file.failSystem(e.err());
            return;
        }
        if (!ok || !put()) return;
    }
}

}  // namespace zarn
