// Runs the batches of several lanes (one library worker and its flows each) on a few threads. A
// lane's batches are handled in the order they came, by one thread at a time, but a lane is not
// tied to a thread: on a machine whose cores do not all run at the same speed, a lane left behind
// on a slow core is taken over by a thread that has nothing to do.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace qarvo_pcap {

// What a free thread knows of a lane when it chooses one.
struct LaneState {
    bool busy = false;  // a thread handles a batch of it or concludes it
    bool concluded = false;
    bool moved = false;        // left to another thread and not caught up since
    std::size_t queued = 0;    // batches waiting
    std::uint64_t oldest = 0;  // the arrival number of the first batch waiting, if any
};

// Whether a thread that has just handled a batch of the lane leaves it to an idle thread: when
// one is idle and the lane has fallen behind (more than one batch waiting), unless it was moved so
// already and has not caught up since. A lane that falls behind on a slow core moves once to a
// thread that has run out of work, and stays there.
bool LeavesLane(const LaneState& lane, bool others_idle);

// The lane a free thread takes next, or none:
// - its last lane while that has batches waiting, unless it is `leaving` it: the lane's flows
//   are in that core's cache;
// - else a free lane with batches waiting, the one whose first batch came first (the furthest
//   behind);
// - once no batch follows (`ended`) and none waits, a free lane to conclude, `last` first.
std::optional<std::size_t> ChooseLane(std::span<const LaneState> lanes, std::optional<std::size_t> last,
                                      bool leaving, bool ended);

template <class Batch>
class LanePool {
public:
    using Handle = std::function<void(std::size_t lane, Batch& batch)>;
    using Conclude = std::function<void(std::size_t lane)>;  // after the lane's last batch

    LanePool(std::size_t lanes, std::size_t max_queued, Handle handle, Conclude conclude)
        : lanes_(lanes), queues_(lanes), max_queued_(max_queued), handle_(std::move(handle)),
          conclude_(std::move(conclude)) {}
    ~LanePool() {
        EndInput();
        Wait();
    }
    LanePool(const LanePool&) = delete;
    LanePool& operator=(const LanePool&) = delete;

    // Starts the threads; each runs `prepare` first and is named `name` for profilers and top.
    void Start(std::size_t threads, const char* name, std::function<void()> prepare = {}) {
        for (std::size_t i = 0; i < threads; ++i)
            threads_.emplace_back([this, name, prepare] {
                ::pthread_setname_np(::pthread_self(), name);
                if (prepare) prepare();
                Run();
            });
    }

    // Blocks while the lane has max_queued batches waiting.
    void Push(std::size_t lane, Batch batch) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return queues_[lane].size() < max_queued_; });
        if (queues_[lane].empty()) lanes_[lane].oldest = arrivals_;
        queues_[lane].push_back({arrivals_++, std::move(batch)});
        lanes_[lane].queued = queues_[lane].size();
        // A busy lane's thread takes the batch itself, or passes the lane on.
        if (!lanes_[lane].busy && idle_ > 0) work_.notify_one();
    }

    // No batch follows: each lane is concluded once its batches are handled.
    void EndInput() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        work_.notify_all();
    }

    // Waits for every lane to be concluded (EndInput first).
    void Wait() {
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }

private:
    struct Waiting {
        std::uint64_t arrival;
        Batch batch;
    };

    void Run() {
        std::unique_lock lock(mutex_);
        std::optional<std::size_t> last;
        bool handled = false;  // a batch of `last`, just now
        while (concluded_ < lanes_.size()) {
            const bool leaving = handled && LeavesLane(lanes_[*last], idle_ > 0);
            if (leaving) lanes_[*last].moved = true;
            const std::optional<std::size_t> lane = ChooseLane(lanes_, last, leaving, ended_);
            if (!lane) {
                WakeAnIdleOne();  // for the lane it left, if it left one
                ++idle_;
                work_.wait(lock);
                --idle_;
                handled = false;
                continue;
            }
            last = *lane;
            handled = Serve(*lane, lock);
        }
    }

    // Under the lock, which it lets go of while the lane is handled: whether it handled a batch
    // (or else concluded the lane).
    bool Serve(std::size_t lane, std::unique_lock<std::mutex>& lock) {
        LaneState& state = lanes_[lane];
        state.busy = true;
        if (queues_[lane].empty()) {
            WakeAnIdleOne();
            lock.unlock();
            conclude_(lane);
            lock.lock();
            state.busy = false;
            state.concluded = true;
            if (++concluded_ == lanes_.size()) work_.notify_all();
            return false;
        }
        {
            Waiting waiting = std::move(queues_[lane].front());
            queues_[lane].pop_front();
            state.queued = queues_[lane].size();
            if (!queues_[lane].empty()) state.oldest = queues_[lane].front().arrival;
            room_.notify_all();
            WakeAnIdleOne();
            lock.unlock();
            handle_(lane, waiting.batch);
        }  // what the batch holds goes before the lock is taken again
        lock.lock();
        state.busy = false;
        if (state.queued <= 1) state.moved = false;  // caught up
        return true;
    }

    // Under the lock: one idle thread is woken when there is a lane it could take.
    void WakeAnIdleOne() {
        if (idle_ == 0) return;
        for (const LaneState& state : lanes_)
            if (!state.busy && !state.concluded && (state.queued > 0 || ended_)) {
                work_.notify_one();
                return;
            }
    }

    std::mutex mutex_;  // guards all that follows but the callbacks and threads
    std::condition_variable work_;  // a lane may be taken, or all are concluded
    std::condition_variable room_;  // a batch left a queue
    std::vector<LaneState> lanes_;
    std::vector<std::deque<Waiting>> queues_;
    std::uint64_t arrivals_ = 0;
    std::size_t idle_ = 0;       // threads waiting for a lane
    std::size_t concluded_ = 0;  // lanes
    bool ended_ = false;
    const std::size_t max_queued_;
    const Handle handle_;
    const Conclude conclude_;
    std::vector<std::thread> threads_;
};

}  // namespace qarvo_pcap
