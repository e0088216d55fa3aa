#include "outputs/report/pageData.h"

#include <optional>

#include "outputs/report/chartGeometry.h"
#include "outputs/report/deflateStream.h"
#include "outputs/report/zoomData.h"

namespace zarn {

namespace {

using Json = nlohmann::ordered_json;
using namespace geometry;

// Planes smaller than this share a part with the planes after them; one of
// this size or more is a part of its own. Each part is compressed in blocks
// of its own, with codes made for it.
constexpr size_t kSmallPart = 4096;
// Parts that may wait to be compressed; the packing waits beyond.
constexpr size_t kPartSlots = 16;

// Planes compressed on a background thread while later ones are made,
// in the order they come. Used from one thread, the one that packs.
class CompressingSink : public PlaneSink {
public:
    explicit CompressingSink(bool header)
        : stream_(header), worker_([this](std::string& part) { stream_.add(part); }, {kPartSlots, false}) {}

    // The memory of a part already compressed, for the next plane.
    std::string buffer() override {
        std::optional<std::string> done = worker_.reuse();
        if (!done) return {};
        done->clear();
        return std::move(*done);
    }

    void add(std::string plane) override {
        if (gathering_.empty()) {
            gathering_ = std::move(plane);
        } else if (gathering_.size() >= kSmallPart || plane.size() >= kSmallPart) {
            worker_.post(std::move(gathering_));
            gathering_ = std::move(plane);
        } else {
            gathering_ += plane;
        }
    }

    // The stream of every plane added; the sink is spent.
    DeflateStream finish() {
        if (!gathering_.empty()) worker_.post(std::move(gathering_));
        worker_.drain();
        return std::move(stream_);
    }

private:
    std::string gathering_;  // the part being made
    DeflateStream stream_;   // the compressing thread's until drained
    Worker<std::string> worker_;  // last: its thread ends before the stream goes
};

}  // namespace

SeriesPacking::SeriesPacking(const PageSeries& d, const Span& span) {
    const double columnSeconds = (span.t1 - span.t0) / static_cast<double>(kColumns);
    thread_.run([this, &d, columnSeconds] {
        // The acceleration's group, about half of the data, is packed on
        // this thread, the other groups on one of their own; each half's
        // planes are compressed on a thread of their own as they come, and
        // the second half's stream joined to the first's.
        Json others;
        std::optional<DeflateStream> rest;
        CompressingSink first(true);
        {
            Background second;
            second.run([&d, columnSeconds, &others, &rest] {
                CompressingSink sink(false);
                // Invalid records count for their share; their norms, where
                // drawn, are in the list. The norm's values need no finer
                // steps than a quarter of what one step of the quaternion's
                // components changes it.
                others = packZoomGroups({{&d.pressure}, {&d.system}, {&d.invalid, false}, {&d.norm, true, {1.0 / 65536}}},
                                        columnSeconds, sink);
                rest.emplace(sink.finish());
            });
            packed_.groups = packZoomGroups({{&d.acc}}, columnSeconds, first);
            second.wait();
        }
        for (auto& group : others) packed_.groups.push_back(std::move(group));
        DeflateStream stream = first.finish();
        stream.join(std::move(*rest));
        // As base64 here too, while the page's other parts are made.
        packed_.base64 = stream.finishBase64();
    });
}

PackedSeries SeriesPacking::get() {
    thread_.wait();
    return std::move(packed_);
}
// The JSON object is appended to the last piece up to the series' data,
// which goes in a piece of its own (it is most of the page), and its end
// starts the piece after.
void appendSeriesJson(std::vector<std::string>& page, const RecordingSummary& s, const PageSeries& d, const Span& span,
                      const Json& charts, const Json& damage, const NormLook& norm, PackedSeries& packed) {
    std::string& html = page.back();
    const Json& groups = packed.groups;
    Json invalid = nullptr;
    if (!norm.share) {
        invalid = Json::array();
        for (const InvalidPoint& x : d.invalidPoints) invalid.push_back({x.time, x.norm});
    }
    Json j = {{"t0", span.t0},
              {"t1", span.t1},
              {"x", kPlotX},
              {"w", kColumns},
              {"top", kPlotTop},
              {"band", norm.band ? Json::array({norm.lo, norm.hi}) : Json(nullptr)},
              {"share", norm.share},
              {"shareGap", kShareGap},
              {"shareH", kShareHeight},
              {"envOpacity", kEnvelopeOpacity},
              {"bandC", kBandColour},
              {"invalidC", kInvalidColour},
              {"invalid", invalid},
              {"groups", groups},
              {"charts", charts},
              {"damage", damage},
              {"damageRow", kDamageRow},
              {"epsilon", s.epsilon},
              {"data", ""}};
    std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    size_t at = 0;
    while ((at = text.find('<', at)) != std::string::npos) text.replace(at, 1, "\\u003c");
    // The data is base64, which needs no escaping: it goes between the
    // quotes that end the text.
    html.append(text, 0, text.size() - 2);
    page.push_back(std::move(packed.base64));
    page.emplace_back(text, text.size() - 2, 2);
}

}  // namespace zarn
