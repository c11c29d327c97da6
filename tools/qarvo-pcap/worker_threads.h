// Runs the batches of several workers (one library worker and its flows each), every worker on a
// thread of its own: its batches are handled in the order they came, and its flows stay in the
// cache of the core that runs it.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qarvo_pcap {

template <class Batch>
class WorkerThreads {
public:
    using Handle = std::function<void(std::size_t worker, Batch& batch)>;
    using Conclude = std::function<void(std::size_t worker)>;  // after the worker's last batch

    // Starts a thread for every worker, named `name` for profilers and top; each runs `prepare`
    // first.
    WorkerThreads(std::size_t workers, std::size_t max_queued, Handle handle, Conclude conclude, const char* name,
                  void (*prepare)() = nullptr)
        : max_queued_(max_queued), handle_(std::move(handle)), conclude_(std::move(conclude)) {
        for (std::size_t i = 0; i < workers; ++i) lanes_.push_back(std::make_unique<Lane>());
        for (std::size_t i = 0; i < workers; ++i)
            lanes_[i]->thread = std::thread([this, i, name, prepare] {
                ::pthread_setname_np(::pthread_self(), name);
                if (prepare) prepare();
                Run(i);
            });
    }
    ~WorkerThreads() { Finish(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Blocks while the worker has max_queued batches waiting.
    void Push(std::size_t worker, Batch batch) {
        Lane& lane = *lanes_[worker];
        std::unique_lock lock(lane.mutex);
        lane.changed.wait(lock, [&] { return lane.queue.size() < max_queued_; });
        lane.queue.push_back(std::move(batch));
        lane.changed.notify_all();
    }

    // No batch follows: waits for every worker to be concluded once its batches are handled.
    void Finish() {
        for (auto& lane : lanes_) {
            std::lock_guard lock(lane->mutex);
            lane->ended = true;
            lane->changed.notify_all();
        }
        for (auto& lane : lanes_)
            if (lane->thread.joinable()) lane->thread.join();
    }

private:
    struct Lane {
        std::mutex mutex;  // guards the queue and ended
        std::condition_variable changed;  // a batch came or left, or the input ended
        std::deque<Batch> queue;
        bool ended = false;
        std::thread thread;
    };

    void Run(std::size_t worker) {
        Lane& lane = *lanes_[worker];
        while (true) {
            std::unique_lock lock(lane.mutex);
            lane.changed.wait(lock, [&] { return !lane.queue.empty() || lane.ended; });
            if (lane.queue.empty()) break;
            {
                Batch batch = std::move(lane.queue.front());
                lane.queue.pop_front();
                lane.changed.notify_all();
                lock.unlock();
                handle_(worker, batch);
            }  // what the batch holds goes on this thread
        }
        conclude_(worker);
    }

    const std::size_t max_queued_;
    const Handle handle_;
    const Conclude conclude_;
    std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace qarvo_pcap
