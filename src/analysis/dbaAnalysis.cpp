#include "analysis/dbaAnalysis.h"

#include <algorithm>
#include <cmath>

namespace zarn {

namespace {
// The mean of a sum of millionths, in the unit.
double meanOf(const VedbaMean& summed) {
    return summed.records != 0 ? summed.mean / static_cast<double>(summed.records) / 1e6 : 0.0;
}
}  // namespace

DbaAnalysis::DbaAnalysis(const DbaOptions& options, const DiveAnalysis* dives)
    : opt_(options),
      dives_(dives),
      rowsWindow_(options.windowS, options.transform),
      meansWindow_(options.windowS, options.transform) {}

// Calls visit(window, release) with the window in use and the function that
// takes what it hands back.
template <typename Visit>
void DbaAnalysis::withWindow(Visit visit) {
    if (rows_) {
        visit(rowsWindow_, [this](const Record& x, const DbaValues& v) {
            rows_(x, v);
            take(x.hasTime, x.time, v.vedba);
        });
    } else {
        visit(meansWindow_, [this](const Moment& x, const DbaValues& v) { take(x.hasTime, x.time, v.vedba); });
    }
}

void DbaAnalysis::begin(const InputFile&) {
    withWindow([](auto& window, auto release) { window.startStretch(0, release); });
    hours_.clear();
    hour_ = nullptr;
    second_ = SecondSum{0, 0, 0};
    seconds_.clear();
    res_ = DbaResults{};
}

void DbaAnalysis::openError(const InputFile& in, int) {
    begin(in);
}

void DbaAnalysis::record(const Record& r) {
    if (r.type == headerRecord) {
        uint16_t rate = r.header.rate;
        AccTransform t = opt_.transform;
        if (calibration_ != nullptr) {
            const UnitCalibration* c = calibration_->find(r.header.id);
            if (c != nullptr) t = bodyTransform(*c);
            else rate = 0;
        }
        withWindow([&](auto& window, auto release) {
            window.startStretch(rate, release);
            window.setTransform(t);
        });
    } else if (r.type == inertialRecord) {
        if (rows_) {
            rowsWindow_.add(r, r.inertial.accRaw, r.hasTime, r.time, [this](const Record& x, const DbaValues& v) {
                rows_(x, v);
                take(x.hasTime, x.time, v.vedba);
            });
        } else {
            meansWindow_.add(Moment{r.time, r.hasTime}, r.inertial.accRaw, r.hasTime, r.time,
                             [this](const Moment& x, const DbaValues& v) { take(x.hasTime, x.time, v.vedba); });
        }
    }
}

// The records are summed a second at a time (the sums in millionths, whole
// numbers, exact), and each second's sum goes to its hour, to the whole
// recording's and, for the dives, to the kept seconds.
void DbaAnalysis::take(bool hasTime, double time, double vedbaMillionths) {
    if (std::isnan(vedbaMillionths) || !hasTime) return;
    if (!(time >= second_.second && time < second_.second + 1.0) || second_.records == 0) {
        closeSecond();
        second_.second = std::floor(time);
    }
    second_.sum += vedbaMillionths;
    second_.records += 1;
}

void DbaAnalysis::closeSecond() {
    if (second_.records == 0) return;
    res_.all.records += second_.records;
    res_.all.mean += second_.sum;
    if (!(second_.second >= hourStart_ && second_.second < hourStart_ + 3600.0) || hour_ == nullptr) {
        // Another hour than the latest second's: its entry, made if there is room.
        const double hour = std::floor(second_.second / 3600.0) * 3600.0;
        auto at = hours_.find(hour);
        if (at == hours_.end() && hours_.size() < kMaxDbaHours) at = hours_.emplace(hour, VedbaMean{}).first;
        hour_ = at != hours_.end() ? &at->second : nullptr;
        hourStart_ = hour;
    }
    if (hour_ != nullptr) {
        hour_->records += second_.records;
        hour_->mean += second_.sum;
    } else {
        res_.recordsPastHours += second_.records;
    }
    if (dives_ != nullptr && res_.error.empty()) {
        try {
            seconds_.push_back(second_);
        } catch (const SpillError& e) {
            res_.error = e.what();
            seconds_.clear();
        }
    }
    second_ = SecondSum{0, 0, 0};
}

// Each second's sum goes to the dive whose span its start lies in: the
// dives are in time order and do not overlap, so a search finds it.
void DbaAnalysis::meansOfDives() {
    if (dives_ == nullptr) return;
    const std::vector<Dive>& dives = dives_->results().dives;
    if (!res_.error.empty() || !dives_->error().empty()) {
        if (res_.error.empty()) res_.error = dives_->error();
        return;
    }
    res_.dives.resize(dives.size());
    for (size_t i = 0; i < dives.size(); ++i) res_.dives[i].number = dives[i].number;
    if (dives.empty()) return;
    try {
        auto reader = seconds_.reader();
        while (const SecondSum* s = reader.next()) {
            const auto after = std::upper_bound(dives.begin(), dives.end(), s->second,
                                                [](double t, const Dive& d) { return t < d.start; });
            if (after == dives.begin()) continue;
            const Dive& d = *(after - 1);
            if (!(s->second < d.end)) continue;
            VedbaMean& m = res_.dives[static_cast<size_t>(after - 1 - dives.begin())].vedba;
            m.records += s->records;
            m.mean += s->sum;
        }
    } catch (const SpillError& e) {
        res_.error = e.what();
        res_.dives.clear();
        return;
    }
    for (VedbaDive& d : res_.dives) d.vedba.mean = meanOf(d.vedba);
}

bool DbaAnalysis::end(const InputFile&, const FileEnd&) {
    withWindow([](auto& window, auto release) { window.flush(release); });
    closeSecond();
    res_.all.mean = meanOf(res_.all);
    for (const auto& [start, m] : hours_) res_.hours.push_back(VedbaHour{start, VedbaMean{m.records, meanOf(m)}});
    hours_.clear();
    hour_ = nullptr;
    meansOfDives();
    seconds_.clear();
    return res_.error.empty();
}

}  // namespace zarn
