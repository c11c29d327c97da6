#include "report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qarvo_pcap {
namespace {

// A worker's flow: its first packet is also its client port, so a line tells where it belongs.
void AddFlow(WorkerReport& report, std::uint64_t first_packet, std::vector<std::uint32_t> protocols, bool json) {
    static const ServiceTable services;
    Names names(nullptr, services);
    FlowRecord record;
    record.first_packet = first_packet;
    record.transport = first_packet % 3 == 0 ? Transport::Udp : Transport::Tcp;
    record.client.bytes = {10, 0, 0, 1};
    record.client.port = static_cast<std::uint16_t>(first_packet);
    record.server.bytes = {10, 0, 0, 2};
    record.server.port = 80;
    record.protocol_count = static_cast<std::uint32_t>(protocols.size());
    record.packets = first_packet + 1;
    record.bytes = first_packet * 100;
    report.Add(record, protocols, names, json);
}

// Every third flow unclassified, the others of one of two protocol stacks (named by id alone
// without an engine).
std::vector<std::uint32_t> ProtocolsOf(std::uint64_t first_packet) {
    if (first_packet % 3 == 0) return {};
    return first_packet % 3 == 1 ? std::vector<std::uint32_t>{7} : std::vector<std::uint32_t>{91, 7};
}

struct TempFile {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::tmpfile(), std::fclose};

    std::string Text() const {
        std::fflush(file.get());
        std::rewind(file.get());
        std::string text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) text.append(buffer, n);
        return text;
    }
};

// The lines one worker would have had for all the flows, in order, and what they count.
std::pair<std::string, Tally> OneWorker(const std::vector<std::uint64_t>& first_packets, bool json) {
    WorkerReport one;
    for (const std::uint64_t packet : first_packets) AddFlow(one, packet, ProtocolsOf(packet), json);
    return {one.text, one.tally};
}

std::vector<std::uint64_t> Every(std::uint64_t step, std::uint64_t first, std::uint64_t end) {
    std::vector<std::uint64_t> packets;
    for (std::uint64_t p = first; p < end; p += step) packets.push_back(p);
    return packets;
}

struct MergeCase {
    const char* name;
    std::vector<std::vector<std::uint64_t>> workers;  // each worker's first packets, in order
    bool json;
};

const MergeCase kMergeCases[] = {
    {"interleaved", {Every(3, 0, 3000), Every(3, 1, 3000), Every(3, 2, 3000)}, true},
    {"table lines", {Every(2, 0, 2000), Every(2, 1, 2000)}, false},
    {"one worker", {Every(1, 0, 3000)}, false},
    // A small worker's flows all after the largest worker's last, or all before its first.
    {"late and early workers", {Every(1, 100, 1100), Every(7, 1100, 1500), Every(5, 0, 100)}, true},
    {"few flows", {{5}, {2, 9}, {}}, true},
    {"empty workers", {{}, {}}, true},
    {"no workers", {}, false},
};

TEST(PrintMergedTest, PrintsWhatOneWorkerWouldHave) {
    for (const MergeCase& c : kMergeCases) {
        SCOPED_TRACE(c.name);
        std::vector<WorkerReport> workers(c.workers.size());
        std::vector<std::uint64_t> all;
        for (std::size_t i = 0; i < c.workers.size(); ++i)
            for (const std::uint64_t packet : c.workers[i]) {
                AddFlow(workers[i], packet, ProtocolsOf(packet), c.json);
                all.push_back(packet);
            }
        std::sort(all.begin(), all.end());
        std::vector<const WorkerReport*> reports;
        for (const WorkerReport& worker : workers) reports.push_back(&worker);

        TempFile out;
        EXPECT_EQ(PrintMerged(::fileno(out.file.get()), reports), 0);
        Tally tally;
        for (const WorkerReport& worker : workers) tally.Add(worker.tally);

        const auto [expected, expected_tally] = OneWorker(all, c.json);
        EXPECT_EQ(out.Text(), expected);
        EXPECT_EQ(tally.flows, expected_tally.flows);
        EXPECT_EQ(tally.unclassified, expected_tally.unclassified);
        EXPECT_EQ(tally.per_stack, expected_tally.per_stack);
    }
}

// Service names come from the user's file, control bytes and all: the table shows them escaped as
// JSON strings are, and JSON lines hold them as they are named.
TEST(WorkerReportTest, ServiceNamesReachTheTableEscaped) {
    const ServiceTable services =
        ServiceTable::Parse("host a.test 5 plain\nhost b.test 6 red\x1b[31m\"q\"\\\x7f\xff\n", "rules");
    Names names(nullptr, services);
    for (const bool json : {false, true}) {
        WorkerReport report;
        FlowRecord record;
        record.service_count = 2;
        report.Add(record, IdList{5, 6}, names, json);
        const std::string& text = report.text;
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        if (json) {
            EXPECT_NE(text.find(R"("services":["plain","red\u001b[31m\"q\"\\\u007f\u00ff"])"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(R"( plain,red\u001b[31m\"q\"\\\u007f\u00ff )"), std::string::npos) << text;
        }
    }
}

TEST(PrintMergedTest, AFailedWriteIsTold) {
    std::vector<WorkerReport> workers(2);
    for (std::uint64_t p = 0; p < 4000; ++p) AddFlow(workers[p % 2], p, ProtocolsOf(p), true);
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    EXPECT_EQ(PrintMerged(full, {&workers[0], &workers[1]}), ENOSPC);
    ::close(full);
}

}  // namespace
}  // namespace qarvo_pcap
