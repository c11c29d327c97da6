// Once a flow's result is final (classified or offloaded) the library keeps under 1 KB for it,
// whatever its protocol: every flow of every committed capture, through the exported functions.
// This program replaces the allocation functions to count the heap bytes left live.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/bench_library.h"
#include "bench/capture_flows.h"
#include "dissectors/dns/dns_messages.h"
#include "dissectors/tls/tls_test_messages.h"
#include "qarvo3.h"
#include "support/allocation_counter.h"
#include "support/api_flow.h"

namespace qarvo3 {
namespace {

constexpr long long kFinalFlowBudget = 1024;

std::vector<std::string> Captures() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(QARVO_CAPTURES_DIR))
        if (entry.path().extension() == ".pcap") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct FlowMemory {
    bool final = false;
    int failed_calls = 0;  // processing calls that did not return QARVO_OK
    long long created = 0;  // live heap bytes once the flow is created, against before
    long long held = 0;     // live heap bytes after the final call, against before the flow's creation
};

FlowMemory RunFlow(const qarvo_bench::Library& library, const qarvo_bench::CaptureFlow& flow) {
    FlowMemory memory;
    const long long before = testing::LiveHeapBytes();
    qarvo_flow_t* handle = qarvo_flow_create(library.worker(), &flow.tuple);
    memory.created = testing::LiveHeapBytes() - before;
    for (const auto& payload : flow.payloads) {
        int status = QARVO_OK;
        const std::uint64_t flags =
            library.Feed(handle, payload.bytes.data(), payload.bytes.size(), payload.direction, &status);
        memory.failed_calls += status != QARVO_OK;
        if (flags & qarvo_bench::kFinalFlags) {
            memory.final = true;
            break;
        }
    }
    memory.held = testing::LiveHeapBytes() - before;
    qarvo_flow_destroy(library.worker(), handle);
    return memory;
}

class FinalFlowMemoryTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FinalFlowMemoryTest, FinalFlowHoldsUnderOneKilobyte) {
    if (!testing::kTracksLiveBytes) GTEST_SKIP() << "a sanitizer owns the allocator";
    const auto flows = qarvo_bench::LoadCaptureFlows(std::string(QARVO_CAPTURES_DIR) + "/" + GetParam() + ".pcap");
    const qarvo_bench::Library library;
    for (const auto& flow : flows) RunFlow(library, flow);  // the worker's buffers grow to what the capture needs
    int finals = 0;
    for (std::size_t i = 0; i < flows.size(); ++i) {
        const FlowMemory memory = RunFlow(library, flows[i]);
        EXPECT_EQ(memory.failed_calls, 0) << "flow " << i << " of " << flows.size();  // real peers are never refused
        if (!memory.final) continue;
        ++finals;
        EXPECT_LT(memory.held, kFinalFlowBudget) << "flow " << i << " of " << flows.size();
        // The flow record holds the parser contexts inline: nothing else may be left.
        EXPECT_EQ(memory.created, memory.held) << "flow " << i << " of " << flows.size();
    }
    // DNS, TLS and HTTP/1.x flows stay open to later lookups, names and requests: never final.
    if (finals == 0) GTEST_SKIP() << "no flow of this capture becomes final";
}

INSTANTIATE_TEST_SUITE_P(Captures, FinalFlowMemoryTest, ::testing::ValuesIn(Captures()), [](const auto& param_info) {
    std::string name = param_info.param;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
});

qarvo_bench::Payload Up(std::string_view bytes) { return {QARVO_DIRECTION_REQUEST, {bytes.begin(), bytes.end()}}; }
qarvo_bench::Payload Down(std::string_view bytes) { return {QARVO_DIRECTION_RESPONSE, {bytes.begin(), bytes.end()}}; }

// Lookups on one UDP (17) flow until the DNS dissector stops following it.
qarvo_bench::CaptureFlow DnsLookups() {
    qarvo_bench::CaptureFlow flow{testing::Ipv4Tuple(53, 17), {}};
    for (std::uint16_t id = 1; id <= 8; ++id) {
        flow.payloads.push_back(Up(dns::testing::Query("www.example.test", 1, id)));
        flow.payloads.push_back(Down(dns::testing::Answer("www.example.test", 1, std::string("\x0a\x4d\x00\x0a", 4))));
    }
    return flow;
}

// A handshake, then application data past the TLS dissector's budget, and on until the flow is
// given up (it stays undecided once its last layer has finished).
qarvo_bench::CaptureFlow TlsSession() {
    namespace tt = tls::testing;
    const auto text = [](const tt::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
    qarvo_bench::CaptureFlow flow{testing::Ipv4Tuple(443), {}};
    flow.payloads.push_back(Up(text(tt::ClientHelloRecord(tt::ServerNameExtension("www.example.test")))));
    flow.payloads.push_back(Down(text(tt::ServerHelloRecord({}))));
    const std::string data = text(tt::FilledRecord(23, 1000));
    for (int i = 0; i < 20; ++i) flow.payloads.push_back(i % 2 ? Down(data) : Up(data));
    return flow;
}

// A request and a response, then a body past the HTTP/1.x dissector's byte budget: the flow is
// final with LibHTP's connection and transactions behind it.
qarvo_bench::CaptureFlow HttpExchange() {
    qarvo_bench::CaptureFlow flow{testing::Ipv4Tuple(80), {}};
    flow.payloads.push_back(Up("GET /index.html HTTP/1.1\r\nHost: www.example.test\r\nUser-Agent: curl/7.88.1\r\n\r\n"));
    flow.payloads.push_back(Down("HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n"));
    for (int i = 0; i < 20; ++i) flow.payloads.push_back(Down(std::string(1000, 'x')));
    return flow;
}

// The protocols no committed capture keeps long enough to become final.
TEST(FinalFlowMemory, LongDnsTlsAndHttpFlowsHoldUnderOneKilobyteOnceFinal) {
    if (!testing::kTracksLiveBytes) GTEST_SKIP() << "a sanitizer owns the allocator";
    const qarvo_bench::Library library;
    for (const auto& [name, flow] :
         {std::pair{"dns", DnsLookups()}, std::pair{"tls", TlsSession()}, std::pair{"http1", HttpExchange()}}) {
        SCOPED_TRACE(name);
        RunFlow(library, flow);
        const FlowMemory memory = RunFlow(library, flow);
        EXPECT_EQ(memory.failed_calls, 0);
        ASSERT_TRUE(memory.final);
        EXPECT_LT(memory.held, kFinalFlowBudget);
        EXPECT_EQ(memory.created, memory.held);
    }
}

// What a flow holds while it is followed beyond its record: live heap bytes after its payloads,
// against once it was created.
long long HeldWhileOpen(const qarvo_bench::Library& library, const qarvo_bench::CaptureFlow& flow) {
    const long long before = testing::LiveHeapBytes();
    qarvo_flow_t* handle = qarvo_flow_create(library.worker(), &flow.tuple);
    const long long created = testing::LiveHeapBytes() - before;
    for (const auto& payload : flow.payloads)
        EXPECT_EQ(0u, library.Feed(handle, payload.bytes.data(), payload.bytes.size(), payload.direction) &
                          qarvo_bench::kFinalFlags);
    const long long held = testing::LiveHeapBytes() - before - created;
    qarvo_flow_destroy(library.worker(), handle);
    return held;
}

// A TCP DNS segment each way whose length prefix announces 65,535 bytes: a cut message keeps the
// bytes that came, not the size announced.
qarvo_bench::CaptureFlow AnnouncedDnsMessages() {
    namespace dt = dns::testing;
    qarvo_bench::CaptureFlow flow{testing::Ipv4Tuple(53, 6), {}};
    dt::Header query;
    dt::Header answer{0x1234, dt::kResponse, dt::kRecursionAvailable, 1, 1, 0, 0};
    flow.payloads.push_back(Up(dt::U16(65535) + query.Bytes() + "\x01" "a"));
    flow.payloads.push_back(Down(dt::U16(65535) + answer.Bytes() + "\x01" "a"));
    return flow;
}

// Responses whose records hold names by pointer: a record of a one-letter owner stores, for a
// 2-byte pointer, a name of 253 characters as decoded, for every type that stores names. The
// name stands first as the owner of an OPT record, which is not kept.
std::string PointerRecords(std::uint16_t id) {
    namespace dt = dns::testing;
    // 253 characters in labels of 40 bytes and one of 7, all "abcabc...": nothing in it scores.
    std::string name(253, '.');
    for (std::size_t i = 0; i < name.size(); ++i)
        if (i % 41 != 40) name[i] = "abc"[i % 3];
    const std::string to_name = dt::Pointer(12);
    const std::pair<std::uint16_t, std::string> records[] = {
        {6, to_name + to_name + std::string(20, '\x01')}, {15, dt::U16(10) + to_name},
        {33, std::string(6, '\x01') + to_name},          {2, to_name},
        {5, to_name},                                    {12, to_name},
        {46, std::string(18, '\x01') + to_name},         {64, dt::U16(1) + to_name},
        {65, dt::U16(1) + to_name},                      {47, to_name + std::string(8, '\x01')}};
    // A server failure (RCODE 2) needs no question.
    dt::Header h{id, dt::kResponse, dt::kRecursionAvailable | 2, 0, 1, 0, 0};
    std::string body = dt::Record(dt::Name(name), 41, "", 0, 4096);
    for (const auto& [type, rdata] : records) {
        body += dt::Record(dt::Name("a"), type, rdata);
        ++h.an;
    }
    return h.Bytes() + body;
}

qarvo_bench::CaptureFlow PointerRecordFlow(std::uint8_t protocol) {
    qarvo_bench::CaptureFlow flow{testing::Ipv4Tuple(53, protocol), {}};
    const auto framed = [protocol](const std::string& message) {
        return protocol == 6 ? dns::testing::Tcp(message) : message;
    };
    flow.payloads.push_back(Up(framed(dns::testing::Query("www.example.test"))));
    for (std::uint16_t id = 1; id <= 8; ++id) flow.payloads.push_back(Down(framed(PointerRecords(id))));
    return flow;
}

// What DNS keeps for a flow it follows stays under 1 KB beyond the flow record, whatever it is fed.
TEST(OpenFlowMemory, DnsFlowsHoldUnderOneKilobyteWhateverTheyAreFed) {
    if (!testing::kTracksLiveBytes) GTEST_SKIP() << "a sanitizer owns the allocator";
    const qarvo_bench::Library library;
    for (const auto& [name, flow] : {std::pair{"announced 65535 bytes", AnnouncedDnsMessages()},
                                     std::pair{"records by pointer, udp", PointerRecordFlow(17)},
                                     std::pair{"records by pointer, tcp", PointerRecordFlow(6)}}) {
        SCOPED_TRACE(name);
        HeldWhileOpen(library, flow);
        const long long held = HeldWhileOpen(library, flow);
        EXPECT_LT(held, kFinalFlowBudget);
    }
}

}  // namespace
}  // namespace qarvo3
