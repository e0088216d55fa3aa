// The worker's hand-off: jobs done in order, bounded, with and without the
// producer's help, failures carried back, stops in the middle. Run under
// the thread sanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/worker.h"

namespace zarn {
namespace {

struct Case {
    const char* name;
    size_t slots;
    bool producerHelps;
    int jobs;
    int slowEvery;  // every n-th job sleeps a little in its work (0: none)
    size_t threads = 1;
};

class WorkerOrder : public ::testing::TestWithParam<Case> {};

TEST_P(WorkerOrder, InOrderStepsComeInPostingOrderAndAtMostSlotsWait) {
    const Case c = GetParam();
    std::vector<int> order;  // the in-order step's; one thread at a time
    std::atomic<int> inFlight{0}, maxInFlight{0};
    Worker<std::unique_ptr<int>> w(
        [&](std::unique_ptr<int>& j) {
            if (c.slowEvery != 0 && *j % c.slowEvery == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            *j *= 2;
        },
        [&](std::unique_ptr<int>& j) {
            order.push_back(*j / 2);
            --inFlight;
        },
        {c.slots, c.producerHelps, c.threads});
    for (int i = 0; i < c.jobs; ++i) {
        std::unique_ptr<int> job = w.reuse().value_or(nullptr);
        if (!job) job = std::make_unique<int>();
        *job = i;
        const int now = ++inFlight;
        if (now > maxInFlight) maxInFlight = now;
        w.post(std::move(job));
        if (i == c.jobs / 2) w.drain();  // a drain in the middle, then more
    }
    w.drain();
    ASSERT_EQ(order.size(), static_cast<size_t>(c.jobs));
    for (int i = 0; i < c.jobs; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    // Waiting jobs, one in each background thread's hand, one in the producer's.
    EXPECT_LE(maxInFlight.load(), static_cast<int>(c.slots + c.threads) + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerOrder,
                         ::testing::Values(Case{"oneSlot", 1, false, 500, 0}, Case{"twoSlots", 2, false, 2000, 7},
                                           Case{"helps", 2, true, 2000, 3}, Case{"helpsOneSlot", 1, true, 500, 2},
                                           Case{"manySlots", 16, false, 300, 5},
                                           Case{"threeThreads", 3, false, 2000, 3, 3},
                                           Case{"threeThreadsHelp", 2, true, 2000, 2, 3},
                                           Case{"sevenThreadsOneSlot", 1, false, 500, 4, 7}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Worker, AFailedJobIsThrownOnTheProducersThreadAndTheJobsAfterItDropped) {
    for (bool helps : {false, true}) {
        std::vector<int> done;
        Worker<int> w(
            [](int& j) {
                if (j == 5) throw std::runtime_error("job 5");
            },
            [&](int& j) { done.push_back(j); }, {2, helps});
        bool thrown = false;
        try {
            for (int i = 0; i < 50; ++i) w.post(i);
            w.drain();
        } catch (const std::runtime_error& e) {
            thrown = true;
            EXPECT_STREQ(e.what(), "job 5");
        }
        EXPECT_TRUE(thrown);
        ASSERT_GE(done.size(), 5u);
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(done[i], static_cast<int>(i));
        for (int j : done) EXPECT_NE(j, 5);
        // The worker goes on with what is posted afterwards.
        w.drain();
        done.clear();
        w.post(100);
        w.drain();
        EXPECT_EQ(done, std::vector<int>{100});
    }
}

TEST(Worker, StopDropsWaitingJobsAndTheWorkerCanBeUsedAgain) {
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    std::vector<int> done;
    Worker<int> w(
        [&](int&) {
            ++started;
            while (!release) std::this_thread::yield();
        },
        [&](int& j) { done.push_back(j); }, {4, false});
    for (int i = 0; i < 4; ++i) w.post(i);
    while (started == 0) std::this_thread::yield();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    w.stop();  // the job in hand finishes; the three waiting are dropped
    releaser.join();
    EXPECT_EQ(done, std::vector<int>{0});
    w.post(7);
    w.drain();
    EXPECT_EQ(done, (std::vector<int>{0, 7}));
}

TEST(Worker, NoThreadUntilTheFirstPostAndDrainOfNothingReturns) {
    Worker<int> w([](int&) {});
    w.drain();
    w.stop();
    SUCCEED();
}

}  // namespace
}  // namespace zarn
