// Requests that are never answered: LibHTP keeps a transaction for each until its response
// completes, so a flow that only sends requests (or a capture that sees only the client side)
// must end before they pile up. Through the exported functions; this program replaces the
// allocation functions to count the heap bytes the flow holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "http_parsers/src/http1_parser.h"
#include "qarvo3.h"
#include "support/allocation_counter.h"
#include "support/api_flow.h"

namespace {

using ::testing::ElementsAre;
using qarvo3::testing::ClientApps;
using qarvo3::testing::LiveHeapBytes;
using qarvo3::testing::Protocols;
using qarvo3::testing::Services;

constexpr std::uint32_t kExample = 7;
constexpr std::uint64_t kFinalFlags = QARVO_RESULT_CLASSIFIED | QARVO_RESULT_OFFLOADED;
// The first request names the service and the browser; the rest are as short as a request gets,
// so that the byte budget holds as many as it can.
constexpr std::string_view kFirstRequest =
    "GET /index.html HTTP/1.1\r\nHost: www.example.test\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:121.0) "
    "Gecko/20100101 Firefox/121.0\r\n\r\n";
constexpr std::string_view kBareRequest = "GET / HTTP/1.1\r\n\r\n";
constexpr int kBareRequests = 500;
// What the flow may hold while requests go unanswered: LibHTP's open transactions, some 2.5 KB
// each at most, and the parser. Without a bound the bare requests alone hold over 1 MB.
constexpr long long kHeldLimit = static_cast<long long>(parsers::Http1Parser::kMaxOpenTransactions) * 4096;

int Match(const char* url, std::uint32_t length, const char*, std::uint32_t, std::uint32_t* id, void*) {
    if (std::string_view(url, length).find("example.test") == std::string_view::npos) return QARVO_NOT_FOUND;
    *id = kExample;
    return QARVO_OK;
}

class Http1UnansweredTest : public qarvo3::testing::ApiFlowTest {
protected:
    void SetUp() override {
        Start(Match, {"http1"}, 80);
        before_ = LiveHeapBytes();
    }
    long long Held() const { return LiveHeapBytes() - before_; }

    static void ExpectFinalHttp1(const qarvo_result_t* result) {
        ASSERT_NE(nullptr, result);
        EXPECT_EQ(kFinalFlags, *qarvo_result_flags_get(result) & kFinalFlags);
        EXPECT_THAT(Protocols(result), ElementsAre(3u));
        EXPECT_THAT(Services(result), ElementsAre(kExample));
        EXPECT_THAT(ClientApps(result), ElementsAre(3u));
    }

    long long before_ = 0;
};

TEST_F(Http1UnansweredTest, OnePayloadOfManyRequestsEndsTheFlow) {
    std::string payload(kFirstRequest);
    for (int i = 0; i < kBareRequests; ++i) payload += kBareRequest;
    ASSERT_LE(payload.size(), 10240u);  // all within the byte budget: only the bound ends the flow

    ExpectFinalHttp1(Process(payload));
    EXPECT_LT(Held(), kHeldLimit);
}

TEST_F(Http1UnansweredTest, ManyPayloadsOfOneRequestEndTheFlowAtTheBound) {
    const qarvo_result_t* result = Process(kFirstRequest);
    ASSERT_EQ(0u, *qarvo_result_flags_get(result) & kFinalFlags);
    long long peak = Held();
    int requests = 1;
    while (requests < kBareRequests && (*qarvo_result_flags_get(result) & kFinalFlags) == 0) {
        result = Process(kBareRequest);
        ++requests;
        peak = std::max(peak, Held());
    }
    ExpectFinalHttp1(result);
    EXPECT_EQ(static_cast<int>(parsers::Http1Parser::kMaxOpenTransactions), requests);
    EXPECT_LT(peak, kHeldLimit);
}

// Answered requests free their transactions: a keep-alive flow whose requests get responses goes
// on past the bound.
TEST_F(Http1UnansweredTest, AnsweredRequestsDoNotCountTowardsTheBound) {
    constexpr std::string_view kResponse = "HTTP/1.1 204 No Content\r\n\r\n";
    const qarvo_result_t* result = Process(kFirstRequest);
    Process(kResponse, QARVO_DIRECTION_RESPONSE);
    for (std::size_t i = 0; i < 2 * parsers::Http1Parser::kMaxOpenTransactions; ++i) {
        result = Process(kBareRequest);
        result = Process(kResponse, QARVO_DIRECTION_RESPONSE);
    }
    EXPECT_EQ(0u, *qarvo_result_flags_get(result) & kFinalFlags);
    EXPECT_THAT(Protocols(result), ElementsAre(3u));
}

}  // namespace
