// One library worker and the flows hashed to it, run on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "flow_table.h"
#include "flow_tuple.h"
#include "packet_decoder.h"
#include "qarvo3.h"
#include "report.h"
#include "tcp_stream.h"

namespace qarvo_pcap {

// A batch of decoded packets with their payloads copied into one buffer.
struct PacketBatch {
    struct Entry {
        std::uint64_t index;
        timespec timestamp;
        DecodedPacket packet;  // payload points into `bytes` once the batch is sealed
        std::size_t payload_offset;
    };
    std::vector<Entry> entries;
    std::vector<std::uint8_t> bytes;

    void Add(std::uint64_t index, const timespec& timestamp, const DecodedPacket& packet);
    void Seal();  // points every entry's payload into `bytes`
    bool Full() const;
};

// A library call that failed, for the report.
struct LibraryFailure {
    std::string call;
    int status = 0;
    std::string flow;
};

struct WorkerSettings {
    const ServiceTable* services = nullptr;  // names the service ids
    bool json = false;                       // the form of the flow lines
    bool measure_library = false;            // time every library call (for --stats)
    std::size_t max_queued_batches = 8;
};

class FlowWorker {
public:
    // The library worker is created here, on the caller's thread.
    FlowWorker(qarvo_engine_t* engine, const WorkerSettings& settings);
    ~FlowWorker();
    FlowWorker(const FlowWorker&) = delete;  // owns a thread and a library worker
    FlowWorker& operator=(const FlowWorker&) = delete;

    bool Ready() const { return worker_ != nullptr; }
    void Start();
    void Push(PacketBatch batch);  // blocks while the queue is full
    // Handles one packet on the caller's thread, for a worker that was not started: the reader
    // of a single-worker run feeds it directly, with no copy and no hand-over.
    void HandleNow(std::uint64_t index, const timespec& timestamp, const DecodedPacket& packet);
    // Ends the thread after the queued batches and concludes, or concludes on the caller's thread
    // when the worker was not started.
    void Finish();
    // Closes every flow still open and writes the report of all flows, on the thread that fed
    // them; the flows are then let go.
    void Conclude();

    WorkerReport& Report() { return report_; }
    const std::vector<LibraryFailure>& Failures() const { return failures_; }
    std::chrono::nanoseconds LibraryTime() const { return library_time_; }
    // When the last flow was closed (the end of classifying).
    std::chrono::steady_clock::time_point ConcludedAt() const { return concluded_at_; }

private:
    struct Flow {
        FlowRecord record;
        qarvo_flow_t* handle = nullptr;  // null once feeding stopped (or the flow could not be created)
        TcpStream streams[2];            // request, response
        bool closed = false;             // RST or both FINs: only a new SYN reopens the tuple
    };

    void Run();
    void Handle(const PacketBatch::Entry& entry);
    Flow& FindOrOpen(const PacketBatch::Entry& entry);
    Flow& Open(const FlowKey& key, const PacketBatch::Entry& entry);
    void Feed(Flow& flow, std::span<const std::uint8_t> payload, std::uint8_t direction, const timespec& ts);
    int FeedCalls(Flow& flow, std::span<const std::uint8_t> payload, std::uint8_t direction, const timespec& ts,
                  const qarvo_result_t*& result, const char*& call);
    void Close(Flow& flow);
    void ReadResult(FlowRecord& record, const qarvo_result_t* result);
    void Fail(Flow& flow, const char* call, int status);

    qarvo_engine_t* engine_;
    qarvo_worker_t* worker_ = nullptr;
    WorkerSettings settings_;
    FlowTable table_;
    std::vector<Flow> flows_;  // in the order of their first packets
    IdList ids_;               // the protocols and services of every flow
    std::vector<LibraryFailure> failures_;
    std::chrono::nanoseconds library_time_{0};
    std::chrono::steady_clock::time_point concluded_at_;
    bool concluded_ = false;
    WorkerReport report_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<PacketBatch> queue_;
    bool finishing_ = false;
    std::thread thread_;
};

// The worker a flow belongs to: the same for both directions.
std::size_t WorkerOf(const DecodedPacket& packet, std::size_t workers);

}  // namespace qarvo_pcap
