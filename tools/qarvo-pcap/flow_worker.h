// One library worker and the flows hashed to it; its batches are handled by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "flow_table.h"
#include "flow_tuple.h"
#include "packet_decoder.h"
#include "pcap_file.h"
#include "qarvo3.h"
#include "report.h"
#include "segment_walk.h"
#include "tcp_stream.h"

namespace qarvo_pcap {

// A batch of frames for one worker, which decodes them: frames copied into one buffer, or frames of
// a mapped capture.
struct PacketBatch {
    struct Copied {
        std::uint64_t index;
        timespec timestamp;
        std::size_t offset;  // in `bytes`
        std::size_t length;
    };
    std::vector<Copied> copied;
    std::vector<std::uint8_t> bytes;
    std::vector<FrameRef> frames;  // of `file`, their indexes counting from first_index
    const PcapFile* file = nullptr;
    std::uint64_t first_index = 0;
    int dlt = 0;                 // the frames' link type
    std::function<void()> done;  // called on the handling thread once the batch is handled

    PacketBatch() = default;
    explicit PacketBatch(int link_type) : dlt(link_type) {}

    void Copy(std::uint64_t index, const timespec& timestamp, std::span<const std::uint8_t> frame);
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
};

class FlowWorker {
public:
    // The library worker is created here, on the caller's thread; its lines go to output as `number`'s.
    FlowWorker(qarvo_engine_t* engine, const WorkerSettings& settings, MergedOutput& output, std::size_t number);
    ~FlowWorker();
    FlowWorker(const FlowWorker&) = delete;  // owns a library worker
    FlowWorker& operator=(const FlowWorker&) = delete;

    bool Ready() const { return worker_ != nullptr; }
    // Handles a batch: its copied frames, then its mapped ones, then tells `done`.
    void HandleBatch(const PacketBatch& batch);
    // Decodes the frame and handles its TCP or UDP packet, or counts why it is skipped.
    void HandleFrame(int dlt, std::uint64_t index, const timespec& timestamp, std::span<const std::uint8_t> frame);
    // Closes every flow still open and hands the lines of all to the output; the flows and the
    // library worker are then let go. Nothing is handled after it; a second call does nothing.
    void Conclude();

    const Tally& Counted() const { return report_.Counted(); }
    const std::vector<LibraryFailure>& Failures() const { return failures_; }
    std::chrono::nanoseconds LibraryTime() const { return library_time_; }
    // The part of LibraryTime() spent classifying packets (data set and process), without
    // flow creation, the final result's reading and destruction.
    std::chrono::nanoseconds PacketTime() const { return packet_time_; }
    // The frames it decoded into TCP or UDP packets, and their payload bytes.
    std::uint64_t DecodedPackets() const { return decoded_packets_; }
    std::uint64_t DecodedBytes() const { return decoded_bytes_; }
    // The frames it decoded and skipped.
    const SkippedFrames& Skipped() const { return skipped_; }
    // When the last flow was closed (the end of classifying).
    std::chrono::steady_clock::time_point ConcludedAt() const { return concluded_at_; }

private:
    struct Flow {
        FlowRecord record;
        qarvo_flow_t* handle = nullptr;  // null once feeding stopped (or the flow could not be created)
        const qarvo_result_t* result = nullptr;  // from its last processing call: it lives as long as the flow
        TcpStream streams[2];            // request, response
        bool closed = false;             // RST or both FINs: only a new SYN reopens the tuple
    };

    // The flows in blocks that never move: a flow stays where it is while later ones are added,
    // and no growth copies the earlier ones.
    class FlowList {
    public:
        Flow& Add();
        Flow& operator[](std::size_t index) { return blocks_[index / kBlock][index % kBlock]; }
        std::size_t Size() const { return size_; }
        void Clear() { *this = {}; }

    private:
        static constexpr std::size_t kBlock = 1024;
        std::vector<std::unique_ptr<Flow[]>> blocks_;
        std::size_t size_ = 0;
    };

    struct Arrival {
        std::uint64_t index;
        timespec timestamp;
        DecodedPacket packet;
    };

    void HandleMapped(const PacketBatch& batch);
    void Handle(const Arrival& entry);
    Flow& FindOrOpen(const Arrival& entry);
    Flow& Open(const Arrival& entry);  // a new flow, at the end of flows_
    void Feed(Flow& flow, std::span<const std::uint8_t> payload, std::uint8_t direction, const timespec& ts);
    int FeedCalls(Flow& flow, std::span<const std::uint8_t> payload, std::uint8_t direction, const timespec& ts,
                  const qarvo_result_t*& result, const char*& call);
    // Runs library calls, timed when the run's statistics are asked for.
    template <class Calls>
    auto Timed(Calls&& calls, std::chrono::nanoseconds* also = nullptr);
    int CloseCalls(Flow& flow);
    void Close(Flow& flow);
    void ReadResult(FlowRecord& record, const qarvo_result_t* result);
    void Fail(Flow& flow, const char* call, int status);

    qarvo_engine_t* engine_;
    qarvo_worker_t* worker_ = nullptr;
    WorkerSettings settings_;
    FlowTable table_;
    FlowList flows_;  // in the order of their first packets
    IdList ids_;               // the protocols and services of every flow
    std::vector<LibraryFailure> failures_;
    std::chrono::nanoseconds library_time_{0};
    std::chrono::nanoseconds packet_time_{0};
    std::chrono::steady_clock::time_point concluded_at_;
    bool concluded_ = false;
    WorkerReport report_;

    std::uint64_t decoded_packets_ = 0;
    std::uint64_t decoded_bytes_ = 0;
    SkippedFrames skipped_;
};

// The worker a flow belongs to: the same for both directions.
std::size_t WorkerOf(const DecodedPacket& packet, std::size_t workers);

}  // namespace qarvo_pcap
