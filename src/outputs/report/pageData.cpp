#include "outputs/report/pageData.h"

#include "outputs/report/chartGeometry.h"
#include "outputs/report/deflateStream.h"
#include "outputs/report/zoomData.h"

namespace zarn {

namespace {

using Json = nlohmann::ordered_json;
using namespace geometry;

// The planes written into a stream, which compresses them as they come.
class StreamSink : public PlaneSink {
public:
    explicit StreamSink(DeflateStream& stream) : stream_(stream) {}
    char* room(size_t n) override { return stream_.extend(n); }

private:
    DeflateStream& stream_;
};

}  // namespace

SeriesPacking::SeriesPacking(const PageSeries& d, const Span& span) {
    const double columnSeconds = (span.t1 - span.t0) / static_cast<double>(kColumns);
    thread_.run([this, &d, columnSeconds] {
        // The acceleration's group, about half of the data, is packed and
        // compressed on this thread, the other groups on one of their own,
        // into a stream of their own joined to this one's.
        Json others;
        DeflateStream stream, rest(false);
        {
            Background second;
            second.run([&d, columnSeconds, &others, &rest] {
                StreamSink sink(rest);
                // Invalid records count for their share; their norms, where
                // drawn, are in the list. The norm's values need no finer
                // steps than a quarter of what one step of the quaternion's
                // components changes it.
                others = packZoomGroups({{&d.pressure}, {&d.system}, {&d.invalid, false}, {&d.norm, true, {1.0 / 65536}}},
                                        columnSeconds, sink);
            });
            StreamSink sink(stream);
            packed_.groups = packZoomGroups({{&d.acc}}, columnSeconds, sink);
            second.wait();
        }
        for (auto& group : others) packed_.groups.push_back(std::move(group));
        stream.join(std::move(rest));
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
              {"w", kColumns},
              {"band", norm.band ? Json::array({norm.lo, norm.hi}) : Json(nullptr)},
              {"share", norm.share},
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
