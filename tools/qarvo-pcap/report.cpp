#include "report.h"

#include <algorithm>
#include <map>

namespace qarvo_pcap {
namespace {

std::string Join(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

std::string JsonArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const auto& item : items) {
        if (out.size() > 1) out += ",";
        out += JsonString(item);
    }
    return out + "]";
}

std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

double PerSecond(double amount, std::chrono::nanoseconds time) {
    return time.count() > 0 ? amount * 1e9 / static_cast<double>(time.count()) : 0.0;
}

}  // namespace

void PrintFlowsTable(std::FILE* out, const std::vector<NamedFlow>& flows) {
    std::fprintf(out, "%-5s %-47s %-47s %-20s %-16s %-10s %8s %10s\n", "proto", "client", "server", "protocols",
                 "services", "client_app", "packets", "bytes");
    for (const auto& flow : flows) {
        const FlowRecord& r = *flow.record;
        std::fprintf(out, "%-5s %-47s %-47s %-20s %-16s %-10s %8llu %10llu\n", TransportName(r.transport),
                     FormatEndpoint(r.client).c_str(), FormatEndpoint(r.server).c_str(),
                     OrDash(Join(flow.protocols, ".")).c_str(), OrDash(Join(flow.services, ",")).c_str(),
                     OrDash(flow.client_app).c_str(), static_cast<unsigned long long>(r.packets),
                     static_cast<unsigned long long>(r.bytes));
    }
}

void PrintFlowsJson(std::FILE* out, const std::vector<NamedFlow>& flows) {
    for (const auto& flow : flows) {
        const FlowRecord& r = *flow.record;
        std::fprintf(out,
                     "{\"transport\":\"%s\",\"client\":%s,\"server\":%s,\"protocols\":%s,\"services\":%s,"
                     "\"client_app\":%s,\"server_app\":%s,\"flags\":%llu,\"packets\":%llu,\"bytes\":%llu}\n",
                     TransportName(r.transport), JsonString(FormatEndpoint(r.client)).c_str(),
                     JsonString(FormatEndpoint(r.server)).c_str(), JsonArray(flow.protocols).c_str(),
                     JsonArray(flow.services).c_str(), JsonString(flow.client_app).c_str(),
                     JsonString(flow.server_app).c_str(), static_cast<unsigned long long>(r.flags),
                     static_cast<unsigned long long>(r.packets), static_cast<unsigned long long>(r.bytes));
    }
}

void PrintSummary(std::FILE* out, const std::vector<NamedFlow>& flows, bool json) {
    std::map<std::string, std::uint64_t> per_protocol;  // by protocol stack, "ssl.http2"
    std::uint64_t unclassified = 0;
    for (const auto& flow : flows) {
        if (flow.protocols.empty()) ++unclassified;
        else ++per_protocol[Join(flow.protocols, ".")];
    }
    if (json) {
        std::string protocols = "{";
        for (const auto& [name, count] : per_protocol) {
            if (protocols.size() > 1) protocols += ",";
            protocols += JsonString(name) + ":" + std::to_string(count);
        }
        std::fprintf(out, "{\"summary\":{\"flows\":%zu,\"protocols\":%s,\"unclassified\":%llu}}\n", flows.size(),
                     (protocols + "}").c_str(), static_cast<unsigned long long>(unclassified));
        return;
    }
    std::fprintf(out, "\n%zu flows\n", flows.size());
    for (const auto& [name, count] : per_protocol)
        std::fprintf(out, "  %-24s %llu\n", name.c_str(), static_cast<unsigned long long>(count));
    std::fprintf(out, "  %-24s %llu\n", "(unclassified)", static_cast<unsigned long long>(unclassified));
}

void PrintStats(std::FILE* out, const RunStats& s, bool json) {
    const double library_seconds = static_cast<double>(s.library_time.count()) / 1e9;
    const double packets_per_second = PerSecond(static_cast<double>(s.ip_packets), s.library_time);
    const double gbits = PerSecond(static_cast<double>(s.payload_bytes) * 8, s.library_time) / 1e9;
    if (json) {
        std::fprintf(out,
                     "{\"stats\":{\"packets\":%llu,\"tcp_udp_packets\":%llu,\"payload_bytes\":%llu,\"flows\":%llu,"
                     "\"workers\":%u,\"library_seconds\":%.6f,\"wall_seconds\":%.6f,\"packets_per_second\":%.0f,"
                     "\"payload_gbit_per_second\":%.3f,\"peak_rss_kib\":%ld}}\n",
                     static_cast<unsigned long long>(s.packets), static_cast<unsigned long long>(s.ip_packets),
                     static_cast<unsigned long long>(s.payload_bytes), static_cast<unsigned long long>(s.flows),
                     s.workers, library_seconds, static_cast<double>(s.wall_time.count()) / 1e9,
                     packets_per_second, gbits, s.peak_rss_kib);
        return;
    }
    std::fprintf(out, "\nstatistics\n");
    std::fprintf(out, "  packets read:           %llu\n", static_cast<unsigned long long>(s.packets));
    std::fprintf(out, "  TCP/UDP packets:        %llu\n", static_cast<unsigned long long>(s.ip_packets));
    std::fprintf(out, "  payload bytes:          %llu\n", static_cast<unsigned long long>(s.payload_bytes));
    std::fprintf(out, "  flows:                  %llu\n", static_cast<unsigned long long>(s.flows));
    std::fprintf(out, "  workers:                %u\n", s.workers);
    std::fprintf(out, "  time in library:        %.6f s (summed over workers)\n", library_seconds);
    std::fprintf(out, "  wall time:              %.6f s\n", static_cast<double>(s.wall_time.count()) / 1e9);
    std::fprintf(out, "  library throughput:     %.0f packets/s, %.3f Gbit/s of payload\n", packets_per_second,
                 gbits);
    std::fprintf(out, "  peak RSS:               %ld KiB\n", s.peak_rss_kib);
}

}  // namespace qarvo_pcap
