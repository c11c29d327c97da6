// What a hostile peer or a careless host can do through the exported functions: cut the first
// segment anywhere, send garbage to a detected layer, destroy the engine under its workers, hand
// over a huge payload at debug level.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qarvo3.h"
#include "support/api_flow.h"

namespace {

using ::testing::ElementsAre;
using qarvo3::testing::AsData;
using qarvo3::testing::IdList;
using qarvo3::testing::Ipv4Tuple;
using qarvo3::testing::Protocols;

constexpr std::uint64_t kFinal = QARVO_RESULT_CLASSIFIED | QARVO_RESULT_OFFLOADED;

int MatchNothing(const char*, std::uint32_t, const char*, std::uint32_t, std::uint32_t*, void*) {
    return QARVO_NOT_FOUND;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first TLS record of a real client (curl's ClientHello).
std::string ClientHelloRecord() {
    const std::string stream = ReadFile(std::string(QARVO_TLS_TEST_DATA) + "/curl_client.bin");
    if (stream.size() < 5) return {};
    const std::size_t length = static_cast<unsigned char>(stream[3]) << 8 | static_cast<unsigned char>(stream[4]);
    return stream.substr(0, 5 + length);
}

struct Exchange {
    const char* name;
    std::uint16_t port;
    std::string first;   // the client's first payload, cut below
    std::string answer;  // the server's first payload, whole
};
void PrintTo(const Exchange& e, std::ostream* os) { *os << e.name; }

// The protocols of the flow after the exchange, with the client's first payload cut at `cut`
// (0: not cut). Every call must succeed.
class StreamStartTest : public qarvo3::testing::ApiFlowTest {
protected:
    IdList Run(const Exchange& e, std::size_t cut) {
        Start(MatchNothing, {"http1", "smb", "ssh", "ssl"}, e.port);
        const qarvo_result_t* result = nullptr;
        const std::string_view first = e.first;
        if (cut == 0) {
            result = Process(first);
        } else {
            Process(first.substr(0, cut));
            result = Process(first.substr(cut));
        }
        if (!e.answer.empty()) result = Process(e.answer, QARVO_DIRECTION_RESPONSE);
        IdList protocols = Protocols(result);
        TearDown();
        flow_ = nullptr;
        worker_ = nullptr;
        engine_ = nullptr;
        return protocols;
    }
};

class StreamStartCutTest : public StreamStartTest, public ::testing::WithParamInterface<Exchange> {};

TEST_P(StreamStartCutTest, EveryCutOfTheFirstBytesGivesTheUncutResult) {
    const Exchange& e = GetParam();
    ASSERT_FALSE(e.first.empty());
    const IdList whole = Run(e, 0);
    ASSERT_FALSE(whole.empty());
    ASSERT_NE(0u, whole.front());
    for (std::size_t cut = 1; cut <= 8 && cut < e.first.size(); ++cut) EXPECT_EQ(whole, Run(e, cut)) << "cut at " << cut;
}

INSTANTIATE_TEST_SUITE_P(
    FirstPayloads, StreamStartCutTest,
    ::testing::Values(
        Exchange{"Http", 80, "GET / HTTP/1.1\r\nHost: 10.77.0.2\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n", ""},
        Exchange{"Tls", 443, ClientHelloRecord(), ""},
        Exchange{"Ssh", 22, "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n", "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n"},
        // smbclient's negotiation and smbd's answer, from the SMB capture.
        Exchange{"Smb", 445, ReadFile(std::string(QARVO_API_TEST_DATA) + "/smb_client.bin"),
                 ReadFile(std::string(QARVO_API_TEST_DATA) + "/smb_server.bin")}),
    [](const auto& exchange) { return std::string(exchange.param.name); });

struct Segment {
    std::uint8_t direction;
    std::string bytes;
};
struct SegmentsCase {
    const char* name;
    std::vector<Segment> segments;
    IdList protocols;  // after the last segment
};
void PrintTo(const SegmentsCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint8_t kClient = QARVO_DIRECTION_REQUEST;
constexpr std::uint8_t kServer = QARVO_DIRECTION_RESPONSE;
const std::string kGet = "GET / HTTP/1.1\r\nHost: 10.77.0.2\r\nAccept: */*\r\n\r\n";
// Sixteen bytes that a TCP DNS query's pattern matches once a name byte follows.
const std::string kDnsLooking("\x00\x20\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x03", 16);
// An SSH client line that the SSH dissector rejects once it is a candidate.
const std::string kBadSshLine("SSH-2.0\x01\r\n", 10);

// Which segments of a stream are joined before they are scanned: only a start that is all its
// direction has carried, and only when the payload matches nothing alone.
class StreamSegmentsTest : public qarvo3::testing::ApiFlowTest, public ::testing::WithParamInterface<SegmentsCase> {};

TEST_P(StreamSegmentsTest, GivesTheProtocolsOfTheStreamStart) {
    Start(MatchNothing, {"dns", "http1", "smb", "ssh", "ssl"}, 8080);
    const qarvo_result_t* result = nullptr;
    for (const Segment& s : GetParam().segments) result = Process(s.bytes, s.direction);
    EXPECT_EQ(GetParam().protocols, Protocols(result));
}

INSTANTIATE_TEST_SUITE_P(
    Joining, StreamSegmentsTest,
    ::testing::Values(
        // The request matches alone: the held bytes before it do not hide that match.
        SegmentsCase{"PayloadMatchWinsOverTheJoinedStart", {{kClient, kDnsLooking}, {kClient, kGet}}, {3}},
        SegmentsCase{"StartCutTwice", {{kClient, "G"}, {kClient, "E"}, {kClient, kGet.substr(2)}}, {3}},
        // The server's first bytes do not count against the client's start.
        SegmentsCase{"OtherDirectionDoesNotCount",
                     {{kServer, std::string(100, 'z')},
                      {kClient, "SS"},
                      {kClient, "H-2.0-OpenSSH_9.2\r\n"},
                      {kServer, "SSH-2.0-OpenSSH_9.2\r\n"}},
                     {9}},
        // Mid-stream short segments are never joined into a start.
        SegmentsCase{"ShortSegmentAfterUnmatchedBytes",
                     {{kClient, std::string(100, 'z')},
                      {kClient, "SS"},
                      {kClient, "H-2.0-OpenSSH_9.2\r\n"},
                      {kServer, "SSH-2.0-OpenSSH_9.2\r\n"}},
                     {}},
        SegmentsCase{"ShortSegmentAfterARejectedCandidate",
                     {{kClient, kBadSshLine}, {kClient, "GE"}, {kClient, kGet.substr(2)}},
                     {}}),
    [](const auto& c) { return std::string(c.param.name); });

// A start that matches nothing within its bound is not held for ever: noise is given up as before.
TEST_F(StreamStartTest, ShortNoiseIsStillGivenUp) {
    Start(MatchNothing, {"http1", "ssh", "ssl"}, 80);
    const qarvo_result_t* result = nullptr;
    for (int i = 0; i < 300; ++i) result = Process(std::string(30, 'z'));
    EXPECT_EQ(kFinal, *qarvo_result_flags_get(result) & kFinal);
    EXPECT_THAT(Protocols(result), ElementsAre(0u));
}

// A detected layer that cannot parse what follows fails once; the flow keeps what it was
// classified as and is finished, and later payloads cost nothing.
TEST_F(StreamStartTest, GarbageAfterAValidHelloFailsOnce) {
    Start(MatchNothing, {"ssl"}, 443);
    Process(ClientHelloRecord());
    const std::string garbage(200, '\xee');
    ASSERT_EQ(QARVO_OK, qarvo_worker_data_set(worker_, AsData(garbage).data(), static_cast<int>(garbage.size()),
                                              &now_, QARVO_DIRECTION_REQUEST));
    const qarvo_result_t* result = nullptr;
    EXPECT_EQ(QARVO_ERROR, qarvo_worker_process(worker_, flow_, &result));
    for (int i = 0; i < 5; ++i) result = Process(garbage);
    EXPECT_THAT(Protocols(result), ElementsAre(10u));
    EXPECT_EQ(kFinal, *qarvo_result_flags_get(result) & kFinal);
}

struct LogTotals {
    std::size_t bytes = 0;
    std::vector<std::string> errors;
};
void Collect(const qarvo_log_record_t* record, void* user_data) {
    auto& totals = *static_cast<LogTotals*>(user_data);
    totals.bytes += std::string_view(record->message).size();
    if (record->level == QARVO_LOG_LEVEL_ERROR) totals.errors.emplace_back(record->message);
}

// The engine stays while a worker lives, so the worker never reads freed dissectors (ASan).
TEST(EngineLifetime, DestroyedBeforeItsWorkerStaysUntilTheWorkerIsGone) {
    LogTotals log;
    const qarvo_logger_t logger{Collect, &log, QARVO_LOG_LEVEL_ERROR};
    qarvo_engine_t* engine = qarvo_engine_create("", &logger);
    ASSERT_NE(nullptr, engine);
    ASSERT_EQ(QARVO_OK, qarvo_engine_signature_enable_byname(engine, "ssh"));
    qarvo_worker_t* worker = qarvo_worker_create(engine);
    ASSERT_NE(nullptr, worker);
    qarvo_engine_destroy(engine);
    EXPECT_THAT(log.errors, ElementsAre(::testing::StartsWith(
                                "Cannot destroy the engine while 1 workers exist; destroy the workers first")));

    const qarvo_flow_tuple_t tuple = Ipv4Tuple(22);
    qarvo_flow_t* flow = qarvo_flow_create(worker, &tuple);
    const timespec_t now{1, 0};
    const std::string line = "SSH-2.0-x\r\n";
    const qarvo_result_t* result = nullptr;
    ASSERT_EQ(QARVO_OK, qarvo_worker_data_set(worker, AsData(line).data(), static_cast<int>(line.size()), &now,
                                              QARVO_DIRECTION_REQUEST));
    EXPECT_EQ(QARVO_OK, qarvo_worker_process(worker, flow, &result));
    qarvo_flow_destroy(worker, flow);
    qarvo_worker_destroy(worker);
    qarvo_engine_destroy(engine);  // now it goes; LeakSanitizer sees nothing left
    EXPECT_EQ(1u, log.errors.size());
}

// At debug level, a megabyte of payload does not write megabytes of log.
TEST(DebugLog, LargePayloadKeepsTheLogSmall) {
    LogTotals log;
    const qarvo_logger_t logger{Collect, &log, QARVO_LOG_LEVEL_TRACE};
    qarvo_engine_t* engine = qarvo_engine_create("", &logger);
    ASSERT_NE(nullptr, engine);
    ASSERT_EQ(QARVO_OK, qarvo_casb_callbacks_set(engine, MatchNothing, [](const char*, void*) { return -1; },
                                                 [](std::uint32_t, char*, std::uint32_t, void*) { return -1; },
                                                 nullptr));
    ASSERT_EQ(QARVO_OK, qarvo_engine_signature_enable_all(engine));
    qarvo_worker_t* worker = qarvo_worker_create(engine);
    const qarvo_flow_tuple_t tuple = Ipv4Tuple(443);
    qarvo_flow_t* flow = qarvo_flow_create(worker, &tuple);

    const std::string payload = "\x16\x03\x01\xff\xff" + std::string(1 << 20, '\x01');
    const timespec_t now{1, 0};
    const std::size_t before = log.bytes;
    const qarvo_result_t* result = nullptr;
    ASSERT_EQ(QARVO_OK, qarvo_worker_data_set(worker, AsData(payload).data(), static_cast<int>(payload.size()), &now,
                                              QARVO_DIRECTION_REQUEST));
    qarvo_worker_process(worker, flow, &result);
    EXPECT_LT(log.bytes - before, 64u * 1024u);

    qarvo_flow_destroy(worker, flow);
    qarvo_worker_destroy(worker);
    qarvo_engine_destroy(engine);
}

}  // namespace
