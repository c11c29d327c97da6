// A keep-alive HTTP/1.x flow costs no heap of the library's own per request once it runs: the
// URI, host and referer it classifies are views into LibHTP's transaction, and nothing is
// copied for a consumer that reads no bodies, header blocks or cookies. (LibHTP's own C
// allocations are not counted here; a target with a query or a scheme is rebuilt and saved.)
// This program replaces the global allocation functions.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dissectors/http1/dissector.h"
#include "support/allocation_counter.h"
#include "support/bytes.h"
#include "support/dissector_flow.h"

namespace qarvo3::http1 {
namespace {

using namespace qarvo3::testing::flow_names;
using qarvo3::testing::AsData;
using qarvo3::testing::Exchange;

int MatchExample(const char* url, std::uint32_t length, const char*, std::uint32_t, std::uint32_t* id, void*) {
    if (std::string_view(url, length).find("example.test") == std::string_view::npos) return -6;
    *id = 7;
    return 0;
}

std::string Request(std::string_view target, std::string_view extra = "") {
    return "GET " + std::string(target) +
           " HTTP/1.1\r\nHost: www.example.test\r\nUser-Agent: agent/1.0 (unknown)\r\n"
           "Referer: http://ref.example.test/from/page\r\nCookie: session=0123456789abcdef\r\n" +
           std::string(extra) + "\r\n";
}

const std::string kResponse =
    "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nContent-Type: text/plain\r\nSet-Cookie: s=1\r\n"
    "Content-Length: 5\r\n\r\nhello";

struct SteadyCase {
    const char* name;
    Exchange exchange;  // after one whole exchange on the same connection
};
void PrintTo(const SteadyCase& c, std::ostream* os) { *os << c.name; }

class Http1AllocationTest : public ::testing::TestWithParam<SteadyCase> {};

TEST_P(Http1AllocationTest, NoAllocationPerRequestOnAKeepAliveFlow) {
    const Dissector dissector(kDefaultFieldSizeLimit, std::make_shared<CasbClassifier>(&MatchExample, nullptr, nullptr),
                              nullptr);
    Scratch scratch;
    const_cast<Dissector&>(dissector).AllocateScratch(scratch);
    DissectorContext context = dissector.CreateParserContext();
    ClassificationResult result;
    net::Data tunnel;
    qarvo_flow_tuple_t tuple{};
    const auto feed = [&](const Exchange& exchange) {
        for (const qarvo3::testing::Payload& payload : exchange) {
            const PacketInfo packet{AsData(payload.bytes), payload.direction, &tuple, 0};
            DissectArguments arguments{&context, &tunnel, &result, &scratch};
            ASSERT_EQ(Result::Success, dissector.Dissect(packet, arguments));
        }
    };
    feed({{kClient, Request("/first/page.txt")}, {kServer, kResponse}});
    ASSERT_FALSE(result.services.empty());

    EXPECT_EQ(0u, qarvo3::testing::AllocationsOf([&] { feed(GetParam().exchange); }));
}

const SteadyCase kSteadyCases[] = {
    {"NextRequest", {{kClient, Request("/next/page.txt")}, {kServer, kResponse}}},
    {"EncodedPath", {{kClient, Request("/a%2Fb/./c%20d")}, {kServer, kResponse}}},
    {"RequestCutInItsHeaders",
     {{kClient, Request("/cut").substr(0, 40)}, {kClient, Request("/cut").substr(40)}, {kServer, kResponse}}},
    {"RequestWithBody", {{kClient, Request("/post", "Content-Length: 4\r\n") + "body"}, {kServer, kResponse}}},
    {"Pipelined", {{kClient, Request("/one") + Request("/two")}, {kServer, kResponse + kResponse}}},
};
INSTANTIATE_TEST_SUITE_P(Exchanges, Http1AllocationTest, ::testing::ValuesIn(kSteadyCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qarvo3::http1
