// HTTP/2 flows through the exported functions, as a host drives them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "qarvo3.h"
#include "support/api_flow.h"
#include "tests/http_parsers/http2_frames.h"

namespace {

using ::testing::ElementsAre;
using qarvo3::testing::Frame;
using qarvo3::testing::HpackEncoder;
using qarvo3::testing::kClientPreface;
using qarvo3::testing::Protocols;
using qarvo3::testing::Request;
namespace h2 = qarvo3::testing::h2;

class Http2ApiTest : public qarvo3::testing::ApiFlowTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override { Start(NoMatch, {"http2"}, 8080); }
    static int NoMatch(const char*, std::uint32_t, const char*, std::uint32_t, std::uint32_t*, void*) {
        return QARVO_NOT_FOUND;
    }
};

// A load generator's first burst: many GET streams, each complete on the client's side, in one
// payload (the byte budget cuts the largest).
TEST_P(Http2ApiTest, FirstPayloadOfManyCompleteStreamsIsHttp2) {
    HpackEncoder encoder;
    std::string burst = std::string(kClientPreface) + Frame(h2::kSettings, 0, 0, "");
    for (int i = 0; i < GetParam(); ++i)
        burst += Frame(h2::kHeaders, h2::kEndHeaders | h2::kEndStream, 2 * i + 1,
                       encoder.Encode(Request("localhost:8080", "/", {{"user-agent", "h2load nghttp2/1.52.0"}})));
    const qarvo_result_t* result = Process(burst);
    ASSERT_NE(nullptr, result);
    EXPECT_THAT(Protocols(result), ElementsAre(4u));
}

INSTANTIATE_TEST_SUITE_P(Streams, Http2ApiTest, ::testing::Values(12, 80, 90, 200, 1100));

}  // namespace
