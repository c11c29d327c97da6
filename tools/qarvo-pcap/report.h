// Naming and printing the flows, the summary and the statistics.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "packet_decoder.h"
#include "qarvo3.h"
#include "services.h"

namespace qarvo_pcap {

// The protocol and service ids of a worker's flows, one after another.
using IdList = std::vector<std::uint32_t>;

// What is reported of one flow once it is over (or the capture is).
struct FlowRecord {
    std::uint64_t first_packet = 0;  // capture index of its first packet: the output order
    Transport transport = Transport::Tcp;
    Endpoint client;
    Endpoint server;
    std::uint32_t ids_begin = 0;  // in the worker's IdList: the protocols, then the services
    std::uint32_t protocol_count = 0;
    std::uint32_t service_count = 0;
    std::uint32_t client_app = 0;
    std::uint32_t server_app = 0;
    std::uint64_t flags = 0;  // every result flag its processing calls returned, ORed
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;  // transport payload bytes, both directions
};

// The names of ids, each looked up once.
class Names {
public:
    Names(const qarvo_engine_t* engine, const ServiceTable& services) : engine_(engine), services_(services) {}
    const std::string& Protocol(std::uint32_t id);
    const std::string& Service(std::uint32_t id);
    const std::string& App(std::uint32_t id);  // empty for id 0

private:
    const qarvo_engine_t* engine_;
    const ServiceTable& services_;
    std::unordered_map<std::uint32_t, std::string> protocols_, services_by_id_, apps_;
};

// Flows counted by protocol stack, for the summary.
struct Tally {
    std::uint64_t flows = 0;
    std::map<std::string, std::uint64_t, std::less<>> per_stack;  // "ssl.http2"
    std::uint64_t unclassified = 0;

    void Add(const Tally& other);
};

// A stretch of one worker's flow lines, in the order of their first packets.
struct LineBlock {
    struct Line {
        std::uint64_t first_packet;  // of its flow
        std::size_t end;             // in text
    };
    std::string text;
    std::vector<Line> lines;
};

// The lines of several workers, merged into the order of their first packets and written to fd on
// a thread of its own as soon as every worker has handed on its lines up to there (one worker's at once).
class MergedOutput {
public:
    MergedOutput(int fd, std::size_t workers);
    ~MergedOutput();  // a worker that has not ended by then is not waited for

    // On the worker's thread: its next lines; `last` once no more follow.
    void Add(std::size_t worker, LineBlock block, bool last);
    // Waits until every worker's lines are written: the errno of a write that failed, or 0.
    int Wait();

private:
    struct Lane {
        std::deque<LineBlock> blocks;
        bool ended = false;
    };
    struct Cursor {
        std::size_t worker;
        LineBlock block;
        std::size_t line = 0;
    };

    void Write();
    bool Next(Cursor& cursor);  // waits for the worker's next block: false when none follows

    const int fd_;
    std::mutex mutex_;  // guards the lanes
    std::condition_variable added_;
    std::vector<Lane> lanes_;
    int error_ = 0;
    std::thread writer_;
};

// One worker's flows as lines, handed to the output a block at a time, and what they count.
class WorkerReport {
public:
    WorkerReport(MergedOutput& output, std::size_t worker) : output_(output), worker_(worker) {}
    void Add(const FlowRecord& record, const IdList& ids, Names& names, bool json);
    void End();  // hands on the last block
    const Tally& Counted() const { return tally_; }

private:
    MergedOutput& output_;
    std::size_t worker_;
    LineBlock block_;
    Tally tally_;
};

struct RunStats {
    std::uint64_t packets = 0;        // frames read from the capture
    std::uint64_t ip_packets = 0;     // of those, TCP or UDP packets handed to a flow
    SkippedFrames skipped;            // the others
    std::uint64_t payload_bytes = 0;  // their transport payload
    std::uint64_t flows = 0;
    std::chrono::nanoseconds library_time{0};  // summed over the workers
    std::chrono::nanoseconds packet_time{0};   // of it, in the calls that classify packets
    std::chrono::nanoseconds wall_time{0};     // reading, dispatching and classifying
    long peak_rss_kib = 0;
    unsigned workers = 1;
};

// The table's heading (none for json).
void PrintHeading(std::FILE* out, bool json);

void PrintSummary(std::FILE* out, const Tally& tally, bool json);
void PrintStats(std::FILE* out, const RunStats& stats, bool json);

}  // namespace qarvo_pcap
