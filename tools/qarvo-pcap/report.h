// Naming and printing the flows, the summary and the statistics.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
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

// One worker's flows as lines, in the order of their first packets, and what they count.
struct WorkerReport {
    struct Line {
        std::uint64_t first_packet;  // of its flow
        std::size_t end;             // in text
    };
    std::string text;
    std::vector<Line> lines;
    Tally tally;

    void Reserve(std::size_t flows);
    void Add(const FlowRecord& record, const IdList& ids, Names& names, bool json);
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

// The lines of all workers, merged into the order of their first packets and written to fd. The
// errno of a write that failed, or 0.
int PrintMerged(int fd, const std::vector<const WorkerReport*>& reports);
void PrintSummary(std::FILE* out, const Tally& tally, bool json);
void PrintStats(std::FILE* out, const RunStats& stats, bool json);

}  // namespace qarvo_pcap
