#include "report.h"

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
void AddFlow(WorkerReport& report, std::uint64_t first_packet, std::vector<std::uint32_t> protocols) {
    FlowRecord record;
    record.first_packet = first_packet;
    record.transport = first_packet % 3 == 0 ? Transport::Udp : Transport::Tcp;
    record.client.bytes = {10, 0, 0, 1};
    record.client.port = static_cast<std::uint16_t>(first_packet);
    record.server.bytes = {10, 0, 0, 2};
    record.server.port = 80;
    record.ids_begin = static_cast<std::uint32_t>(report.ids.size());
    record.protocol_count = static_cast<std::uint32_t>(protocols.size());
    report.ids.insert(report.ids.end(), protocols.begin(), protocols.end());
    record.packets = first_packet + 1;
    record.bytes = first_packet * 100;
    report.records.push_back(record);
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

// The lines of the flows printed one at a time, in order, and what they count.
std::pair<std::string, Tally> OneByOne(const std::vector<std::uint64_t>& first_packets, bool json) {
    const ServiceTable services;
    Names names(nullptr, services);
    TempFile out;
    Tally tally;
    for (const std::uint64_t packet : first_packets) {
        WorkerReport flow;
        AddFlow(flow, packet, ProtocolsOf(packet));
        tally.Add(PrintFlows(out.file.get(), {&flow}, names, json));
    }
    return {out.Text(), tally};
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

TEST(PrintFlowsTest, MergesTheWorkersFlowsInOrderOfTheirFirstPackets) {
    for (const MergeCase& c : kMergeCases) {
        SCOPED_TRACE(c.name);
        std::vector<WorkerReport> workers(c.workers.size());
        std::vector<std::uint64_t> all;
        for (std::size_t i = 0; i < c.workers.size(); ++i)
            for (const std::uint64_t packet : c.workers[i]) {
                AddFlow(workers[i], packet, ProtocolsOf(packet));
                all.push_back(packet);
            }
        std::sort(all.begin(), all.end());
        std::vector<const WorkerReport*> reports;
        for (const WorkerReport& worker : workers) reports.push_back(&worker);

        const ServiceTable services;
        Names names(nullptr, services);
        TempFile out;
        const Tally tally = PrintFlows(out.file.get(), reports, names, c.json);

        const auto [expected, expected_tally] = OneByOne(all, c.json);
        EXPECT_EQ(out.Text(), expected);
        EXPECT_EQ(tally.flows, expected_tally.flows);
        EXPECT_EQ(tally.unclassified, expected_tally.unclassified);
        EXPECT_EQ(tally.per_stack, expected_tally.per_stack);
    }
}

// Service names come from the user's file, control bytes and all: the table shows them escaped as
// JSON strings are, and JSON lines hold them as they are named.
TEST(PrintFlowsTest, ServiceNamesReachTheTableEscaped) {
    const ServiceTable services =
        ServiceTable::Parse("host a.test 5 plain\nhost b.test 6 red\x1b[31m\"q\"\\\x7f\xff\n", "rules");
    Names names(nullptr, services);
    for (const bool json : {false, true}) {
        TempFile out;
        WorkerReport report;
        report.records.emplace_back().service_count = 2;
        report.ids = {5, 6};
        PrintFlows(out.file.get(), {&report}, names, json);
        const std::string text = out.Text();
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        if (json) {
            EXPECT_NE(text.find(R"("services":["plain","red\u001b[31m\"q\"\\\u007f\u00ff"])"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(R"( plain,red\u001b[31m\"q\"\\\u007f\u00ff )"), std::string::npos) << text;
        }
    }
}

TEST(PrintFlowsTest, AFailedWriteIsToldAndTheRestIsStillCounted) {
    std::vector<WorkerReport> workers(2);
    std::vector<std::uint64_t> all;
    for (std::uint64_t p = 0; p < 4000; ++p) {
        AddFlow(workers[p % 2], p, ProtocolsOf(p));
        all.push_back(p);
    }
    const std::vector<const WorkerReport*> reports{&workers[0], &workers[1]};
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> full(std::fopen("/dev/full", "w"), std::fclose);
    ASSERT_TRUE(full);
    const ServiceTable services;
    Names names(nullptr, services);
    const Tally tally = PrintFlows(full.get(), reports, names, true);
    EXPECT_TRUE(std::ferror(full.get()));
    EXPECT_EQ(errno, ENOSPC);
    const Tally expected = OneByOne(all, true).second;
    EXPECT_EQ(tally.flows, expected.flows);
    EXPECT_EQ(tally.unclassified, expected.unclassified);
    EXPECT_EQ(tally.per_stack, expected.per_stack);
}

}  // namespace
}  // namespace qarvo_pcap
