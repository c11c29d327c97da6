// Printing the flows, the summary and the statistics.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "flow_worker.h"
#include "json_text.h"
#include "services.h"

namespace qarvo_pcap {

// A flow with its ids turned into names.
struct NamedFlow {
    const FlowRecord* record;
    std::vector<std::string> protocols;
    std::vector<std::string> services;
    std::string client_app;
    std::string server_app;
};

struct RunStats {
    std::uint64_t packets = 0;        // frames read from the capture
    std::uint64_t ip_packets = 0;     // of those, TCP or UDP packets handed to a flow
    std::uint64_t payload_bytes = 0;  // their transport payload
    std::uint64_t flows = 0;
    std::chrono::nanoseconds library_time{0};  // summed over the workers
    std::chrono::nanoseconds wall_time{0};     // reading, dispatching and classifying
    long peak_rss_kib = 0;
    unsigned workers = 1;
};

void PrintFlowsTable(std::FILE* out, const std::vector<NamedFlow>& flows);
void PrintFlowsJson(std::FILE* out, const std::vector<NamedFlow>& flows);
void PrintSummary(std::FILE* out, const std::vector<NamedFlow>& flows, bool json);
void PrintStats(std::FILE* out, const RunStats& stats, bool json);

}  // namespace qarvo_pcap
