#include "lane_pool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qarvo_pcap {
namespace {

LaneState Free(std::size_t queued, std::uint64_t oldest = 0) { return {false, false, false, queued, oldest}; }
LaneState Busy(std::size_t queued, std::uint64_t oldest = 0) { return {true, false, false, queued, oldest}; }
LaneState Moved(std::size_t queued) { return {false, false, true, queued, 0}; }
LaneState Concluded() { return {false, true, false, 0, 0}; }

struct ChoiceCase {
    std::string name;
    std::vector<LaneState> lanes;
    std::optional<std::size_t> last;
    bool leaving;
    bool ended;
    std::optional<std::size_t> chosen;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

class ChooseLaneTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseLaneTest, KeepsItsLaneOrTakesTheOneFurthestBehind) {
    const ChoiceCase& c = GetParam();
    EXPECT_EQ(ChooseLane(c.lanes, c.last, c.leaving, c.ended), c.chosen);
}

const ChoiceCase kChoiceCases[] = {
    {"NothingWaits", {Free(0), Free(0)}, std::nullopt, false, false, std::nullopt},
    {"TheOldestFirstBatchGoesFirst", {Free(1, 7), Free(3, 4), Free(1, 9)}, std::nullopt, false, false, 1},
    {"ItsLastLaneWhileThatHasBatches", {Free(1, 7), Free(3, 4)}, 0, false, false, 0},
    {"AnotherWhenItsLastHasNone", {Free(0), Free(3, 4)}, 0, false, false, 1},
    {"ABusyLaneIsNotTaken", {Busy(3, 1), Free(1, 5)}, std::nullopt, false, false, 1},
    {"OnlyBusyLanesWait", {Busy(3, 1), Busy(1, 5)}, std::nullopt, false, false, std::nullopt},
    {"ALeftLaneIsNotTakenBack", {Free(5, 1), Free(1, 9)}, 0, true, false, 1},
    {"LeftEvenWhenNothingElseWaits", {Free(5, 1), Busy(1, 9)}, 0, true, false, std::nullopt},
    {"NoConcludingBeforeTheInputEnds", {Free(0), Free(0)}, 1, false, false, std::nullopt},
    {"BatchesBeforeConcluding", {Free(0), Free(2, 3)}, 0, false, true, 1},
    {"ItsOwnLaneIsConcludedFirst", {Free(0), Free(0), Free(0)}, 2, false, true, 2},
    {"AnyFreeLaneIsConcluded", {Concluded(), Busy(0), Free(0)}, 0, false, true, 2},
    {"AllConcluded", {Concluded(), Concluded()}, 0, false, true, std::nullopt},
    {"ALeftLaneIsNotConcludedWithBatches", {Free(3, 1), Concluded()}, 0, true, true, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Lanes, ChooseLaneTest, ::testing::ValuesIn(kChoiceCases),
                         [](const auto& p) { return p.param.name; });

// A lane that fell behind goes to an idle thread once, and stays there until it has caught up.
TEST(LeavesLaneTest, OnlyALaggingLaneMovesAndOnlyOnce) {
    EXPECT_TRUE(LeavesLane(Free(2), true));
    EXPECT_FALSE(LeavesLane(Free(2), false)) << "nobody idle to take it";
    EXPECT_FALSE(LeavesLane(Free(1), true)) << "one batch waiting is not behind";
    EXPECT_FALSE(LeavesLane(Moved(5), true)) << "moved already, not caught up";
}

struct Batch {
    std::size_t number = 0;  // within its lane
};

// Every lane's batches arrive whole and in order, no lane is handled by two threads at once, and
// each is concluded once, after its last batch, whichever threads take it.
TEST(LanePoolTest, EachLaneIsHandledInOrderByOneThreadAtATime) {
    constexpr std::size_t kLanes = 5;
    constexpr std::size_t kBatches = 400;
    std::vector<std::atomic<bool>> inside(kLanes);
    std::vector<std::vector<std::size_t>> seen(kLanes);  // guarded by the pool's one-at-a-time rule
    std::vector<std::size_t> concluded(kLanes, 0);
    std::atomic<int> overlaps{0};
    std::atomic<int> late_batches{0};
    {
        LanePool<Batch> pool(
            kLanes, 2,
            [&](std::size_t lane, Batch& batch) {
                if (inside[lane].exchange(true)) ++overlaps;
                if (concluded[lane] != 0) ++late_batches;
                seen[lane].push_back(batch.number);
                if (batch.number % 7 == lane) std::this_thread::yield();  // uneven lanes
                inside[lane] = false;
            },
            [&](std::size_t lane) {
                if (inside[lane].exchange(true)) ++overlaps;
                ++concluded[lane];
                inside[lane] = false;
            });
        pool.Start(3, "lane-test");
        for (std::size_t number = 0; number < kBatches; ++number)
            for (std::size_t lane = 0; lane < kLanes; ++lane)
                if (lane != 3 || number % 4 == 0) pool.Push(lane, {number});  // one lane gets fewer
        pool.EndInput();
        pool.Wait();
    }
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(late_batches, 0);
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        std::vector<std::size_t> expected;
        for (std::size_t number = 0; number < kBatches; ++number)
            if (lane != 3 || number % 4 == 0) expected.push_back(number);
        EXPECT_EQ(seen[lane], expected) << "lane " << lane;
        EXPECT_EQ(concluded[lane], 1u) << "lane " << lane;
    }
}

// A lane with no batch at all is concluded too, after the others' batches, and a pool that was
// never given a batch ends.
TEST(LanePoolTest, LanesWithoutBatchesAreConcluded) {
    std::atomic<int> concluded{0};
    std::atomic<int> handled{0};
    std::atomic<int> handled_when_concluded{-1};
    {
        LanePool<Batch> pool(
            4, 1, [&](std::size_t, Batch&) { ++handled; },
            [&](std::size_t lane) {
                if (lane == 1) handled_when_concluded = handled.load();
                ++concluded;
            });
        pool.Start(2, "lane-test");
        pool.Push(1, {});
    }  // the destructor ends the input and waits
    EXPECT_EQ(concluded, 4);
    EXPECT_EQ(handled_when_concluded, 1);
    {
        LanePool<Batch> idle(3, 1, [&](std::size_t, Batch&) { ++handled; }, [&](std::size_t) { ++concluded; });
        idle.Start(2, "lane-test");
    }
    EXPECT_EQ(concluded, 7);
}

// Push waits while the lane has as many batches waiting as allowed; other lanes go on.
TEST(LanePoolTest, PushWaitsForRoomInItsLane) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<std::size_t> handled{0};
    LanePool<Batch> pool(
        2, 2,
        [&](std::size_t lane, Batch&) {
            if (lane == 0) released.wait();
            ++handled;
        },
        [](std::size_t) {});
    pool.Start(2, "lane-test");
    pool.Push(0, {0});  // taken, and held: the lane is busy until released
    pool.Push(0, {1});
    pool.Push(0, {2});  // once the first is taken
    std::atomic<bool> pushed{false};
    std::thread pusher([&] {
        pool.Push(0, {3});
        pushed = true;
    });
    pool.Push(1, {0});  // another lane has room
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(pushed);
    release.set_value();
    pusher.join();
    EXPECT_TRUE(pushed);
    pool.EndInput();
    pool.Wait();
    EXPECT_EQ(handled, 5u);
}

}  // namespace
}  // namespace qarvo_pcap
