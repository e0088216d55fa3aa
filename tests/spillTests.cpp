// The spill keeps at most its bound (and one chunk on its way out) in
// memory, gives every item back in order across the memory part, the file
// and the chunk not yet written, leaves no file behind, and says why when
// the file cannot be made or written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/dives.h"
#include "testSupport.h"
#include "util/spill.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// An item with padding and fields of every width, as the held rows have.
struct Item {
    uint64_t n;
    double x;
    float f;
    uint16_t w;
    bool odd;
};

Item itemOf(uint64_t n) {
    return Item{n, static_cast<double>(n) * 0.5, static_cast<float>(n) + 0.25f, static_cast<uint16_t>(n * 7),
                (n & 1) != 0};
}

void expectItem(const Item* got, uint64_t n) {
    ASSERT_NE(got, nullptr) << "item " << n;
    EXPECT_EQ(got->n, n);
    EXPECT_EQ(got->x, static_cast<double>(n) * 0.5);
    EXPECT_EQ(got->f, static_cast<float>(n) + 0.25f);
    EXPECT_EQ(got->w, static_cast<uint16_t>(n * 7));
    EXPECT_EQ(got->odd, (n & 1) != 0);
}

size_t filesIn(const fs::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

constexpr size_t kMemItems = 100;
constexpr size_t kMemBytes = kMemItems * sizeof(Item);
constexpr size_t kChunk = Spill<Item>::chunkItems();

TEST(Spill, ReadsBackInOrderWithinTheBound) {
    const fs::path dir = freshDir("spill-order");
    struct Case {
        size_t count;
        bool spilled;
    };
    // Within memory, at the bound, into the chunk not yet written, exactly
    // one chunk written, several chunks and a part of one.
    const Case cases[] = {{0, false},          {1, false},      {kMemItems, false},
                          {kMemItems + 1, false}, {kMemItems + kChunk, true}, {kMemItems + 3 * kChunk + 17, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count));
        Spill<Item> s(kMemBytes, dir.string());
        for (uint64_t i = 0; i < c.count; ++i) {
            s.push_back(itemOf(i));
            ASSERT_LE(s.inMemory(), kMemItems + kChunk);
        }
        EXPECT_EQ(s.size(), c.count);
        EXPECT_EQ(s.spilled(), c.spilled);
        EXPECT_EQ(filesIn(dir), 0u) << "the file has no name in the folder";
        // From the start, and from a place in each part.
        for (size_t from : {size_t{0}, kMemItems - 1, kMemItems, kMemItems + kChunk - 1, kMemItems + kChunk + 5}) {
            if (from > c.count) continue;
            auto r = s.reader(from);
            for (uint64_t i = from; i < c.count; ++i) expectItem(r.next(), i);
            EXPECT_EQ(r.next(), nullptr);
            EXPECT_EQ(r.next(), nullptr);
        }
    }
}

// Two readers at once, one ahead of the other (as the dive analysis reads
// each dive twice), and a spill cleared and filled again.
TEST(Spill, ReadersApartAndReuse) {
    const fs::path dir = freshDir("spill-readers");
    Spill<Item> s(kMemBytes, dir.string());
    for (int round = 0; round < 2; ++round) {
        const uint64_t n = kMemItems + 2 * kChunk + 3 + static_cast<uint64_t>(round);
        for (uint64_t i = 0; i < n; ++i) s.push_back(itemOf(i + static_cast<uint64_t>(round)));
        auto ahead = s.reader();
        auto behind = s.reader();
        for (uint64_t i = 0; i < n; ++i) {
            expectItem(ahead.next(), i + static_cast<uint64_t>(round));
            if (i % 3 == 2) {
                for (uint64_t k = i - 2; k <= i; ++k) expectItem(behind.next(), k + static_cast<uint64_t>(round));
            }
        }
        s.clear();
        EXPECT_EQ(s.size(), 0u);
        EXPECT_FALSE(s.spilled());
        EXPECT_EQ(s.reader().next(), nullptr);
    }
    EXPECT_EQ(filesIn(dir), 0u);
}

TEST(Spill, FolderThatCannotHoldTheFile) {
    const fs::path dir = freshDir("spill-missing") / "no-such-folder";
    Spill<Item> s(kMemBytes, dir.string());
    for (uint64_t i = 0; i < kMemItems + kChunk - 1; ++i) s.push_back(itemOf(i));
    try {
        s.push_back(itemOf(0));
        FAIL() << "no error";
    } catch (const SpillError& e) {
        EXPECT_EQ(e.err(), ENOENT);
        EXPECT_EQ(std::string(e.what()), "cannot create a temporary file in " + dir.string() + ": " +
                                             std::generic_category().message(ENOENT));
    }
    // What was added before is all still there.
    EXPECT_EQ(s.size(), kMemItems + kChunk - 1);
    auto r = s.reader();
    for (uint64_t i = 0; i < s.size(); ++i) expectItem(r.next(), i);
    EXPECT_EQ(r.next(), nullptr);
}

// Fills a spill in `dir` under a file-size limit of two chunks and a bit, in
// a process of its own: exits 0 when the third chunk's write was refused
// with an error that says why, and every item before it is still there.
[[noreturn]] void fillPastLimit(const fs::path& dir) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlim_t bytes = kChunk * sizeof(Item) * 2 + 100;
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Spill<Item> s(kMemBytes, dir.string());
    uint64_t i = 0;
    try {
        for (; i < kMemItems + 10 * kChunk; ++i) s.push_back(itemOf(i));
    } catch (const SpillError& e) {
        const bool said = std::string(e.what()) == "cannot write a temporary file in " + dir.string() + ": " +
                                                       std::generic_category().message(EFBIG);
        const bool kept = s.size() == i && i == kMemItems + 3 * kChunk - 1;
        auto r = s.reader();
        bool inOrder = true;
        for (uint64_t k = 0; k < s.size(); ++k) inOrder = inOrder && r.next()->n == k;
        std::_Exit(said && kept && inOrder ? 0 : 2);
    }
    std::_Exit(1);
}

// A write the file system refuses part way (here for the file-size limit,
// as for a full disk): an error that says why, never items lost quietly.
TEST(Spill, WriteRefused) {
    const fs::path dir = freshDir("spill-full");
    EXPECT_EXIT(fillPastLimit(dir), testing::ExitedWithCode(0), "");
    EXPECT_EQ(filesIn(dir), 0u);
}

// The dive analysis reads each dive twice from its spill, and keeps the
// dives past the first thousand in a spill of their own: a recording of the
// same dive over and over gives every dive alike, whether its readings lie
// in memory, in the file or across the two (long dives), and whether the
// dive itself lies in the first thousand, in memory past them or in the
// file (many short ones).
struct RepeatedDives {
    const char* name;
    uint64_t period;  // readings a dive and its surface interval
    uint64_t dives;
};

class SpillDives : public testing::TestWithParam<RepeatedDives> {};

TEST_P(SpillDives, AlikeWhereverTheyLie) {
    const uint64_t kPeriod = GetParam().period, kDives = GetParam().dives;
    DiveOptions opt;
    opt.surfaceBar = 1.0;
    opt.keepAll = true;
    DiveAnalysis dives(opt);
    const InputFile in{"repeated", nullptr, false, 0};
    dives.begin(in);
    Record r{};
    r.type = pressureRecord;
    r.hasTime = true;
    for (uint64_t k = 0; k < kPeriod * kDives; ++k) {
        // A fifth of the period at the surface, three tenths down to about
        // 20 m, a fifth there, three tenths up.
        const uint64_t p = k % kPeriod;
        const double at = static_cast<double>(p) / static_cast<double>(kPeriod);
        const double down = at < 0.2 ? 0.0 : at < 0.5 ? (at - 0.2) / 0.3 : at < 0.7 ? 1.0 : (1.0 - at) / 0.3;
        r.offset = 4 * k;
        r.time = static_cast<double>(k);
        r.pressure.bar = static_cast<float>(1.0 + 2.0 * down + (p % 7 == 0 ? 0.001 : 0.0));
        dives.record(r);
    }
    ASSERT_TRUE(dives.end(in, FileEnd{4 * kPeriod * kDives, false, 0}));
    EXPECT_EQ(dives.error(), "");
    const DiveResults& res = dives.results();
    ASSERT_EQ(res.count, kDives);
    ASSERT_EQ(res.kept(), kDives);
    std::vector<Dive> all;
    res.forEach([&](const Dive& d) { all.push_back(d); });
    ASSERT_EQ(all.size(), kDives);
    const Dive& one = all[0];
    EXPECT_GT(one.bottomTime, 0.0);
    EXPECT_GT(one.descentRate, 0.0);
    for (uint64_t i = 0; i < kDives; ++i) {
        const Dive& d = all[i];
        SCOPED_TRACE("dive " + std::to_string(i));
        const double shift = static_cast<double>(i * kPeriod);
        EXPECT_EQ(d.number, i + 1);
        EXPECT_EQ(d.start, one.start + shift);
        EXPECT_EQ(d.end, one.end + shift);
        EXPECT_EQ(d.maxDepth, one.maxDepth);
        EXPECT_EQ(d.maxDepthTime, one.maxDepthTime + shift);
        EXPECT_EQ(d.bottomTime, one.bottomTime);
        EXPECT_EQ(d.descentRate, one.descentRate);
        EXPECT_EQ(d.ascentRate, one.ascentRate);
        EXPECT_EQ(d.firstOffset, one.firstOffset + 4 * i * kPeriod);
        EXPECT_EQ(d.lastOffset, one.lastOffset + 4 * i * kPeriod);
    }
}

// 400 dives of 1000 readings fill the readings' memory part; 8000 dives of
// 100 readings put most of the dives past the first thousand in the file.
static_assert(1000 * 400 * 24 > 2 * kSpillMemory, "the readings past the memory part");
static_assert((8000 - kMaxDivesKept) * sizeof(Dive) > 2 * kMoreDivesMemory, "the dives past the memory part");
INSTANTIATE_TEST_SUITE_P(Spill, SpillDives,
                         testing::Values(RepeatedDives{"LongDives", 1000, 400}, RepeatedDives{"ManyDives", 100, 8000}),
                         [](const testing::TestParamInfo<RepeatedDives>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarn
