#include "worker_threads.h"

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

struct Batch {
    std::size_t number = 0;  // within its lane
};

// Every worker's batches arrive whole and in order, no worker is handled by two threads at once,
// and each is concluded once, after its last batch.
TEST(WorkerThreadsTest, EachWorkerIsHandledInOrderByOneThreadAtATime) {
    constexpr std::size_t kLanes = 5;
    constexpr std::size_t kBatches = 400;
    std::vector<std::atomic<bool>> inside(kLanes);
    std::vector<std::vector<std::size_t>> seen(kLanes);  // guarded by the pool's one-at-a-time rule
    std::vector<std::size_t> concluded(kLanes, 0);
    std::atomic<int> overlaps{0};
    std::atomic<int> late_batches{0};
    {
        WorkerThreads<Batch> pool(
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
            },
            "worker-test");
        for (std::size_t number = 0; number < kBatches; ++number)
            for (std::size_t lane = 0; lane < kLanes; ++lane)
                if (lane != 3 || number % 4 == 0) pool.Push(lane, {number});  // one lane gets fewer
        pool.Finish();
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

// A worker with no batch at all is concluded too, and threads that were never given a batch end.
TEST(WorkerThreadsTest, WorkersWithoutBatchesAreConcluded) {
    std::atomic<int> concluded{0};
    std::atomic<int> handled{0};
    std::atomic<int> handled_when_concluded{-1};
    {
        WorkerThreads<Batch> pool(
            4, 1, [&](std::size_t, Batch&) { ++handled; },
            [&](std::size_t lane) {
                if (lane == 1) handled_when_concluded = handled.load();
                ++concluded;
            },
            "worker-test");
        pool.Push(1, {});
    }  // the destructor ends the input and waits
    EXPECT_EQ(concluded, 4);
    EXPECT_EQ(handled_when_concluded, 1);
    {
        WorkerThreads<Batch> idle(
            3, 1, [&](std::size_t, Batch&) { ++handled; }, [&](std::size_t) { ++concluded; }, "worker-test");
    }
    EXPECT_EQ(concluded, 7);
}

// Push waits while the worker has as many batches waiting as allowed; other workers go on.
TEST(WorkerThreadsTest, PushWaitsForRoomInItsWorker) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<std::size_t> handled{0};
    WorkerThreads<Batch> pool(
        2, 2,
        [&](std::size_t lane, Batch&) {
            if (lane == 0) released.wait();
            ++handled;
        },
        [](std::size_t) {}, "worker-test");
    pool.Push(0, {0});  // taken, and held: the worker is busy until released
    pool.Push(0, {1});
    pool.Push(0, {2});  // once the first is taken
    std::atomic<bool> pushed{false};
    std::thread pusher([&] {
        pool.Push(0, {3});
        pushed = true;
    });
    pool.Push(1, {0});  // another worker has room
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(pushed);
    release.set_value();
    pusher.join();
    EXPECT_TRUE(pushed);
    pool.Finish();
    EXPECT_EQ(handled, 5u);
}

}  // namespace
}  // namespace qarvo_pcap
