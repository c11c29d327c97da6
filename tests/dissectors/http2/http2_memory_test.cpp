// What one HTTP/2 flow holds under the inputs built to make its HPACK inflaters and its saved
// texts grow, through the exported functions. This program replaces the allocation functions to
// count the heap bytes left live.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qarvo3.h"
#include "support/allocation_counter.h"
#include "support/api_flow.h"
#include "tests/http_parsers/http2_worst_inputs.h"

namespace {

using ::testing::ElementsAre;
using qarvo3::testing::Protocols;
namespace worst = qarvo3::testing::h2_worst;

constexpr long long kFlowBudget = 256 * 1024;

struct WorstCase {
    const char* name;
    worst::Connection (*make)();
};
void PrintTo(const WorstCase& c, std::ostream* os) { *os << c.name; }

class Http2MemoryTest : public qarvo3::testing::ApiFlowTest, public ::testing::WithParamInterface<WorstCase> {
protected:
    // The parse may fail: a call that refuses more memory ends the flow.
    const qarvo_result_t* Feed(const worst::Payload& payload) {
        EXPECT_EQ(QARVO_OK, qarvo_worker_data_set(worker_, AsBytes(payload.bytes), static_cast<int>(payload.bytes.size()),
                                                  &now_, payload.fromClient ? QARVO_DIRECTION_REQUEST
                                                                            : QARVO_DIRECTION_RESPONSE));
        const qarvo_result_t* result = nullptr;
        qarvo_worker_process(worker_, flow_, &result);
        return result;
    }
    static const std::uint8_t* AsBytes(const std::string& bytes) {
        return reinterpret_cast<const std::uint8_t*>(bytes.data());
    }
    static int NoMatch(const char*, std::uint32_t, const char*, std::uint32_t, std::uint32_t*, void*) {
        return QARVO_NOT_FOUND;
    }
};

// Never more than the bound after any payload; the flow stays HTTP/2 when the inflaters' memory
// refuses more.
TEST_P(Http2MemoryTest, FlowHoldsAtMostItsBound) {
    if (!qarvo3::testing::kTracksLiveBytes) GTEST_SKIP() << "a sanitizer owns the allocator";
    const long long before = qarvo3::testing::LiveHeapBytes();
    Start(NoMatch, {"http2"}, 8080);
    long long most = 0;
    const qarvo_result_t* result = nullptr;
    for (const worst::Payload& payload : GetParam().make()) {
        if (const qarvo_result_t* answer = Feed(payload)) result = answer;
        most = std::max(most, qarvo3::testing::LiveHeapBytes() - before);
    }
    EXPECT_LE(most, kFlowBudget);
    ASSERT_NE(nullptr, result);
    EXPECT_THAT(Protocols(result), ElementsAre(4u));
}

INSTANTIATE_TEST_SUITE_P(Worst, Http2MemoryTest,
                         ::testing::Values(WorstCase{"RaisedTables", +[] { return worst::RaisedTables(); }},
                                           WorstCase{"DeclaredLongNames", &worst::DeclaredLongNames},
                                           WorstCase{"RaisedTablesAndLongNames", &worst::RaisedTablesAndLongNames},
                                           WorstCase{"RaisedTableAndOpenStreams", &worst::RaisedTableAndOpenStreams}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
