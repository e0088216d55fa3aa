#include "analysis/surfaceLevel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>

namespace zarn {

namespace {

constexpr double kBand = 0.05;           // bar above the 1st percentile
constexpr double kBlocksPerWindow = 72;  // 5 minutes of a 6-hour window
constexpr size_t kMaxBlockReadings = 4096;
constexpr double kLowShare = 0.02;       // the window's surface: this low quantile of its blocks
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Calls visit(item, window) for each item of `s` in order, `window` holding
// the items around it, in order, whose times are within `half` of its own:
// those next to it in the input's order (times that step back in a damaged
// recording end the window there). At most `cap` items are held.
template <class T, class Time, class Visit>
void slide(Spill<T>& s, double half, size_t cap, Time time, Visit visit) {
    std::deque<T> window;
    size_t first = 0, pushed = 0;  // indexes of window.front() and past window.back()
    auto lead = s.reader();
    const T* ahead = lead.next();
    auto cur = s.reader();
    for (size_t i = 0; i < s.size(); ++i) {
        const T c = *cur.next();
        const double t = time(c);
        while (ahead != nullptr && (pushed <= i || (std::abs(time(*ahead) - t) <= half && pushed - first < cap))) {
            window.push_back(*ahead);
            ++pushed;
            ahead = lead.next();
        }
        while (first < i && (!(std::abs(time(window.front()) - t) <= half) || pushed - first > cap)) {
            window.pop_front();
            ++first;
        }
        visit(c, window);
    }
}

}  // namespace

float shallowestMedian(const std::vector<float>& sorted) {
    if (sorted.empty()) return kNaNf;
    // The 1st percentile: the lowest reading with at least 1 % of them at or
    // below it (at least one reading).
    const size_t want = std::max<size_t>(1, (sorted.size() + 99) / 100);
    const double low = static_cast<double>(sorted[want - 1]);
    size_t from = want - 1;
    while (from > 0 && sorted[from - 1] == sorted[want - 1]) --from;
    size_t to = from;  // past the band
    while (to < sorted.size() && static_cast<double>(sorted[to]) <= low + kBand) ++to;
    const size_t inBand = to - from;
    return sorted[from + (inBand + 1) / 2 - 1];
}

SurfaceLevel::SurfaceLevel(double windowS)
    : window_(windowS), width_(std::max(1.0, windowS / kBlocksPerWindow)), blocks_(size_t{1} << 20), surfaced_(size_t{1} << 20), knots_(size_t{1} << 20) {}

void SurfaceLevel::clear() {
    bars_.clear();
    any_ = false;
    blocks_.clear();
    surfaced_.clear();
    knots_.clear();
    level_ = min_ = max_ = kStandardAtmosphereBar;
    uncertain_.clear();
}

void SurfaceLevel::add(double time, float bar, uint64_t offset) {
    if (!any_) {
        firstTime_ = lastTime_ = time;
        any_ = true;
    }
    firstTime_ = std::min(firstTime_, time);
    lastTime_ = std::max(lastTime_, time);
    if (!bars_.empty() && (!(time >= start_) || time >= start_ + width_ || bars_.size() >= kMaxBlockReadings))
        closeBlock();
    if (bars_.empty()) {
        firstOffset_ = offset;
        start_ = end_ = time;
    }
    bars_.push_back(bar);
    lastOffset_ = offset;
    end_ = std::max(end_, time);
}

void SurfaceLevel::closeBlock() {
    std::sort(bars_.begin(), bars_.end());
    // NaN readings (none come from the converter) would sort anywhere.
    const float v = shallowestMedian(bars_);
    blocks_.push_back(Block{firstOffset_, lastOffset_, start_, end_, v, kNaNf});
    bars_.clear();
}

void SurfaceLevel::fix(double bar) {
    clear();
    level_ = min_ = max_ = bar;
}

void SurfaceLevel::finish(double whole) {
    knots_.clear();
    uncertain_.clear();
    if (!any_ || lastTime_ - firstTime_ < window_) {
        // One level for the whole.
        bars_.clear();
        blocks_.clear();
        if (whole >= kMinSurfaceBar && whole <= kMaxSurfaceBar) {
            level_ = min_ = max_ = whole;
        } else {
            level_ = min_ = max_ = kStandardAtmosphereBar;
            uncertain_ = "no surface period found";
        }
        return;
    }
    if (!bars_.empty()) closeBlock();
    windowSurface();
    smooth();
    surfaced_.clear();
}

// Step 2: each block's surface, the low quantile of the values around it.
void SurfaceLevel::windowSurface() {
    surfaced_.clear();
    const size_t cap = static_cast<size_t>(4 * kBlocksPerWindow);
    std::vector<float> values;
    slide(blocks_, window_ / 2, cap, [](const Block& b) { return (b.start + b.end) / 2; },
          [&](const Block& b, const std::deque<Block>& window) {
              values.clear();
              for (const Block& w : window)
                  if (std::isfinite(w.value)) values.push_back(w.value);
              Block o = b;
              if (!values.empty()) {
                  const size_t k = static_cast<size_t>(kLowShare * static_cast<double>(values.size()));
                  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
                  const float s = values[k];
                  if (static_cast<double>(s) >= kMinSurfaceBar && static_cast<double>(s) <= kMaxSurfaceBar) o.surface = s;
              }
              surfaced_.push_back(o);
          });
    blocks_.clear();
}

// Step 3: the surfaces smoothed, the gaps filled, the knots made; and
// whether the level is plausible.
void SurfaceLevel::smooth() {
    Spill<Knot> raw(size_t{1} << 20);
    const size_t cap = static_cast<size_t>(4 * kBlocksPerWindow);
    slide(surfaced_, window_ / 2, cap, [](const Block& b) { return (b.start + b.end) / 2; },
          [&](const Block& b, const std::deque<Block>& window) {
              double sum = 0;
              size_t n = 0;
              for (const Block& w : window)
                  if (std::isfinite(w.surface)) {
                      sum += static_cast<double>(w.surface);
                      ++n;
                  }
              raw.push_back(Knot{b.firstOffset, b.lastOffset, (b.start + b.end) / 2, n != 0 ? sum / double(n) : kNaN});
          });
    // The gaps: interpolated between the knots on either side that have a
    // level, carried from the one there is at an end.
    auto ahead = raw.reader();
    size_t aheadAt = 0;  // index of the next knot `ahead` gives
    const Knot* nextValid = nullptr;
    size_t nextValidAt = 0;
    bool hasPrev = false, any = false;
    Knot prev{};
    auto cur = raw.reader();
    double sum = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        Knot k = *cur.next();
        if (std::isnan(k.level)) {
            if (nextValid == nullptr || nextValidAt < i) {
                nextValid = nullptr;
                while (const Knot* a = ahead.next()) {
                    ++aheadAt;
                    if (aheadAt - 1 >= i && !std::isnan(a->level)) {
                        nextValid = a;
                        nextValidAt = aheadAt - 1;
                        break;
                    }
                }
            }
            if (hasPrev && nextValid != nullptr && nextValid->time > prev.time && k.time >= prev.time &&
                k.time <= nextValid->time)
                k.level = prev.level + (nextValid->level - prev.level) * (k.time - prev.time) / (nextValid->time - prev.time);
            else if (hasPrev)
                k.level = prev.level;
            else if (nextValid != nullptr)
                k.level = nextValid->level;
        } else {
            prev = k;
            hasPrev = true;
        }
        if (std::isnan(k.level)) continue;  // no level anywhere: handled below
        if (!any) min_ = max_ = k.level;
        any = true;
        min_ = std::min(min_, k.level);
        max_ = std::max(max_, k.level);
        sum += k.level;
        knots_.push_back(k);
    }
    if (!any) {
        knots_.clear();
        level_ = min_ = max_ = kStandardAtmosphereBar;
        uncertain_ = "no surface period found";
        return;
    }
    level_ = sum / double(knots_.size());
    // A level that moves too fast within a window is not the surface.
    auto lag = knots_.reader();
    const Knot* back = lag.next();
    auto each = knots_.reader();
    double worst = 0;
    while (const Knot* k = each.next()) {
        while (back != nullptr && back->time < k->time - window_) back = lag.next();
        if (back != nullptr && back->time <= k->time) worst = std::max(worst, std::abs(k->level - back->level));
    }
    if (worst > kMaxLevelStepBar) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "the surface level moves %.3f bar within %.0f s", worst, window_);
        uncertain_ = buf;
    }
}

SurfaceLevel::Cursor SurfaceLevel::cursor(uint64_t base) const {
    Cursor c;
    c.s_ = this;
    c.base_ = base;
    if (varies()) c.load();
    return c;
}

// The first knots: the current one and the one after it.
void SurfaceLevel::Cursor::load() {
    auto r = s_->knots_.reader();
    cur_ = *r.next();
    next_ = 1;
    if (const Knot* a = r.next()) {
        ahead_ = *a;
        hasAhead_ = true;
        next_ = 2;
    }
}

double SurfaceLevel::Cursor::at(uint64_t offset) {
    if (s_ == nullptr) return kStandardAtmosphereBar;
    if (!s_->varies()) return s_->level_;
    offset += base_;
    if (offset > cur_.lastOffset && hasAhead_) {
        // On to the knot that holds it; from its index on, a reader at a time.
        auto r = s_->knots_.reader(next_);
        while (offset > cur_.lastOffset && hasAhead_) {
            cur_ = ahead_;
            const Knot* a = r.next();
            hasAhead_ = a != nullptr;
            if (hasAhead_) {
                ahead_ = *a;
                ++next_;
            }
        }
    }
    return cur_.level;
}

}  // namespace zarn
