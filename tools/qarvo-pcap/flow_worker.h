// One library worker and the flows hashed to it, run on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "flow_tuple.h"
#include "packet_decoder.h"
#include "qarvo3.h"
#include "tcp_stream.h"

namespace qarvo_pcap {

// What is reported of one flow once it is over (or the capture is).
struct FlowRecord {
    std::uint64_t first_packet = 0;  // capture index of its first packet: the output order
    Transport transport = Transport::Tcp;
    Endpoint client;
    Endpoint server;
    std::vector<std::uint32_t> protocols;
    std::vector<std::uint32_t> services;
    std::uint32_t client_app = 0;
    std::uint32_t server_app = 0;
    std::uint64_t flags = 0;  // every result flag its processing calls returned, ORed
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;  // transport payload bytes, both directions
};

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

class FlowWorker {
public:
    // The library worker is created here, on the caller's thread.
    FlowWorker(qarvo_engine_t* engine, std::size_t max_queued_batches);
    ~FlowWorker();
    FlowWorker(const FlowWorker&) = delete;  // owns a thread and a library worker
    FlowWorker& operator=(const FlowWorker&) = delete;

    bool Ready() const { return worker_ != nullptr; }
    void Start();
    void Push(PacketBatch batch);  // blocks while the queue is full
    // Handles one packet on the caller's thread, for a worker that was not started: the reader
    // of a single-worker run feeds it directly, with no copy and no hand-over.
    void HandleNow(std::uint64_t index, const timespec& timestamp, const DecodedPacket& packet);
    // Ends the thread after the queued batches, closes every flow, destroys the worker.
    void Finish();
    // Closes every flow still open, on the caller's thread (which must be the one feeding it).
    void CloseAll();

    std::vector<FlowRecord>& Records() { return records_; }
    const std::vector<LibraryFailure>& Failures() const { return failures_; }
    std::chrono::nanoseconds LibraryTime() const { return library_time_; }

private:
    struct Flow {
        qarvo_flow_t* handle = nullptr;  // null once feeding stopped (or the flow could not be created)
        std::size_t record = 0;          // index into records_
        TcpStream streams[2];            // request, response
        bool closed = false;             // RST or both FINs: only a new SYN reopens the tuple
    };

    void Run();
    void Handle(const PacketBatch::Entry& entry);
    Flow& FindOrOpen(const PacketBatch::Entry& entry);
    Flow& Open(const FlowKey& key, const PacketBatch::Entry& entry);
    void Feed(Flow& flow, std::span<const std::uint8_t> payload, std::uint8_t direction, const timespec& ts);
    void Close(Flow& flow);
    void Fail(Flow& flow, const char* call, int status);

    qarvo_worker_t* worker_ = nullptr;
    std::size_t max_queued_;
    std::unordered_map<FlowKey, Flow, FlowKeyHash> flows_;
    std::vector<FlowRecord> records_;
    std::vector<LibraryFailure> failures_;
    std::chrono::nanoseconds library_time_{0};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<PacketBatch> queue_;
    bool finishing_ = false;
    std::thread thread_;
};

// The worker a flow belongs to: the same for both directions.
std::size_t WorkerOf(const DecodedPacket& packet, std::size_t workers);

}  // namespace qarvo_pcap
