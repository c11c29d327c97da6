#include "report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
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

// What the workers' flows print, each worker's flows added on a thread of its own, and what they
// count.
std::pair<std::string, Tally> Printed(const std::vector<std::vector<std::uint64_t>>& workers, bool json) {
    TempFile out;
    MergedOutput output(::fileno(out.file.get()), workers.size());
    std::vector<WorkerReport> reports;
    for (std::size_t i = 0; i < workers.size(); ++i) reports.emplace_back(output, i);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < workers.size(); ++i)
        threads.emplace_back([&, i] {
            for (const std::uint64_t packet : workers[i]) AddFlow(reports[i], packet, ProtocolsOf(packet), json);
            reports[i].End();
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(output.Wait(), 0);
    Tally tally;
    for (const WorkerReport& report : reports) tally.Add(report.Counted());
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
    // Several blocks of lines a worker.
    {"interleaved", {Every(3, 0, 9000), Every(3, 1, 9000), Every(3, 2, 9000)}, true},
    {"table lines", {Every(2, 0, 5000), Every(2, 1, 5000)}, false},
    {"one worker", {Every(1, 0, 3000)}, false},
    // A small worker's flows all after the largest worker's last, or all before its first.
    {"late and early workers", {Every(1, 100, 3100), Every(7, 3100, 3500), Every(5, 0, 100)}, true},
    {"few flows", {{5}, {2, 9}, {}}, true},
    {"empty workers", {{}, {}}, true},
    {"no workers", {}, false},
};

TEST(MergedOutputTest, PrintsWhatOneWorkerWouldHave) {
    for (const MergeCase& c : kMergeCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint64_t> all;
        for (const auto& worker : c.workers) all.insert(all.end(), worker.begin(), worker.end());
        std::sort(all.begin(), all.end());
        const auto [text, tally] = Printed(c.workers, c.json);
        const auto [expected, expected_tally] = Printed({all}, c.json);
        EXPECT_EQ(text, expected);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<std::ptrdiff_t>(all.size()));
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
        TempFile out;
        {
            MergedOutput output(::fileno(out.file.get()), 1);
            WorkerReport report(output, 0);
            FlowRecord record;
            record.service_count = 2;
            report.Add(record, IdList{5, 6}, names, json);
            report.End();
            EXPECT_EQ(output.Wait(), 0);
        }
        const std::string text = out.Text();
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        if (json) {
            EXPECT_NE(text.find(R"("services":["plain","red\u001b[31m\"q\"\\\u007f\u00ff"])"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(R"( plain,red\u001b[31m\"q\"\\\u007f\u00ff )"), std::string::npos) << text;
        }
    }
}

// One worker's lines are written by its own thread, several workers' by the output's.
TEST(MergedOutputTest, AFailedWriteIsTold) {
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    for (const std::size_t workers : {1, 2}) {
        MergedOutput output(full, workers);
        std::vector<WorkerReport> reports;
        for (std::size_t i = 0; i < workers; ++i) reports.emplace_back(output, i);
        for (std::uint64_t p = 0; p < 4000; ++p) AddFlow(reports[p % workers], p, ProtocolsOf(p), true);
        for (WorkerReport& report : reports) report.End();
        EXPECT_EQ(output.Wait(), ENOSPC) << workers << " workers";
    }
    ::close(full);
}

// A run cut short: the output lets go of workers that never ended, and writes what it was given.
TEST(MergedOutputTest, WorkersThatNeverEndAreNotWaitedFor) {
    TempFile out;
    {
        MergedOutput output(::fileno(out.file.get()), 2);
        WorkerReport early(output, 0);
        for (std::uint64_t p = 0; p < 3000; ++p) AddFlow(early, p, ProtocolsOf(p), false);
        early.End();
    }
    EXPECT_EQ(out.Text(), Printed({Every(1, 0, 3000)}, false).first);
}

}  // namespace
}  // namespace qarvo_pcap
