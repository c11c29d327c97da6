#include "stream_parser/basic_stream_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/capturing_logger.h"

namespace qarvo3::stream {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A small parser over the base: units of a 2-byte big-endian length and that many bytes.
struct UnitState {
    bool in_body = false;
    std::uint16_t length = 0;
};

class UnitParser : public BasicStreamParser<UnitParser, UnitState> {
public:
    UnitParser(const utils::LoggerPtr& logger, SavedDirections<UnitState>& saved, std::size_t limit,
               std::vector<std::string>& units)
        : BasicStreamParser(logger, saved, limit), units_(units) {}

    Result Process(net::Data payload, net::Direction direction) {
        Result result = IsStream(payload, direction);
        while (result == Result::Success && (HasData() || s_.in_body)) result = Step();
        EndPayload();
        return result;
    }

    void SaveToMetaInfo(UnitState& saved) const { saved = s_; }
    void LoadFromMetaInfo(const UnitState& saved) { s_ = saved; }

private:
    Result Step() {
        const std::size_t need = s_.in_body ? s_.length : 2;
        dissect_utils::ByteReader unit;
        if (const Result r = EnsureData(need, unit); r != Result::Success) return r;
        // The reader holds exactly the ensured bytes: nothing past them can be read.
        EXPECT_EQ(need, unit.Remaining());
        if (s_.in_body) {
            std::string_view body;
            if (!unit.TakeText(s_.length, body)) return Result::Failed;
            units_.emplace_back(body);
        } else if (!unit.ReadU16Be(s_.length)) {
            return Result::Failed;
        }
        Consume(need);
        s_.in_body = !s_.in_body;
        return Result::Success;
    }

    UnitState s_;
    std::vector<std::string>& units_;
};

Bytes Units(const std::vector<std::string>& units) {
    Bytes out;
    for (const std::string& u : units) {
        out.push_back(static_cast<std::uint8_t>(u.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(u.size()));
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

net::Data View(const Bytes& b) { return {b.data(), b.size()}; }

class StreamFlow {
public:
    explicit StreamFlow(std::size_t limit = 1024) : limit_(limit) {}
    Result Feed(net::Data payload, net::Direction direction) {
        auto& units = direction == net::Direction::Response ? response_units : request_units;
        UnitParser parser(logger_, saved_, limit_, units);
        return parser.Process(payload, direction);
    }
    std::vector<std::string> request_units;
    std::vector<std::string> response_units;
    std::shared_ptr<qarvo3::testing::CapturingLogger> capture = std::make_shared<qarvo3::testing::CapturingLogger>(1);

private:
    utils::LoggerPtr logger_ = capture;
    SavedDirections<UnitState> saved_;
    std::size_t limit_;
};

const std::vector<std::string> kRequestUnits = {"hello", "", "a longer unit of the client", "x"};
const std::vector<std::string> kResponseUnits = {"answer", "second answer"};
const Bytes kRequestStream = Units(kRequestUnits);
const Bytes kResponseStream = Units(kResponseUnits);

// True when `at` falls at the end of a unit (a body is waited for once its length is read).
bool IsUnitEnd(const std::vector<std::string>& units, std::size_t at) {
    std::size_t offset = 0;
    for (const std::string& unit : units) {
        if (at == offset + 2 + unit.size()) return true;
        offset += 2 + unit.size();
    }
    return false;
}

TEST(BasicStreamParserTest, EveryCutGivesTheSameUnits) {
    for (std::size_t cut = 0; cut <= kRequestStream.size(); ++cut) {
        SCOPED_TRACE(::testing::Message() << "cut at byte " << cut);
        StreamFlow flow;
        flow.Feed(View(kRequestStream).first(cut), net::Direction::Request);
        EXPECT_EQ(Result::Success, flow.Feed(View(kRequestStream).subspan(cut), net::Direction::Request));
        EXPECT_EQ(kRequestUnits, flow.request_units);
    }
}

TEST(BasicStreamParserTest, ByteByByteGivesTheSameUnits) {
    StreamFlow flow;
    for (std::uint8_t byte : kRequestStream) flow.Feed(net::Data(&byte, 1), net::Direction::Request);
    EXPECT_EQ(kRequestUnits, flow.request_units);
}

// Both directions cut at every pair of points and interleaved: nothing is refused or lost.
TEST(BasicStreamParserTest, InterleavedDirectionsKeepTheirOwnCutUnits) {
    for (std::size_t request_cut = 1; request_cut < kRequestStream.size(); ++request_cut) {
        for (std::size_t response_cut = 0; response_cut <= kResponseStream.size(); ++response_cut) {
            SCOPED_TRACE(::testing::Message() << "cuts " << request_cut << ", " << response_cut);
            StreamFlow flow;
            const net::Data request = kRequestStream;
            const net::Data response = kResponseStream;
            const Result first = flow.Feed(request.first(request_cut), net::Direction::Request);
            // A cut between two units leaves nothing pending; a cut inside one waits for the rest.
            EXPECT_EQ(IsUnitEnd(kRequestUnits, request_cut) ? Result::Success : Result::NeedMoreData, first);
            flow.Feed(response.first(response_cut), net::Direction::Response);
            EXPECT_EQ(Result::Success, flow.Feed(request.subspan(request_cut), net::Direction::Request));
            EXPECT_EQ(Result::Success, flow.Feed(response.subspan(response_cut), net::Direction::Response));
            EXPECT_EQ(kRequestUnits, flow.request_units);
            EXPECT_EQ(kResponseUnits, flow.response_units);
        }
    }
}

TEST(BasicStreamParserTest, UnitAboveTheLimitFails) {
    StreamFlow flow(8);
    const Bytes stream = Units({"just right", "ok"});  // 10 bytes: over the limit of 8
    EXPECT_EQ(Result::Failed, flow.Feed(View(stream).first(5), net::Direction::Request));
}

TEST(BasicStreamParserTest, PayloadWithoutDirectionIsMalformed) {
    StreamFlow flow;
    EXPECT_EQ(Result::Malformed, flow.Feed(kRequestStream, net::Direction::Undefined));
    EXPECT_TRUE(flow.capture->Has(4, "Invalid payload direction [0]."));
    EXPECT_TRUE(flow.request_units.empty());
}

TEST(BasicStreamParserTest, CompletingAUnitIsLogged) {
    StreamFlow flow;
    const Bytes stream = Units({"abc", "de"});  // 00 03 a b c 00 02 d e
    ASSERT_EQ(Result::NeedMoreData, flow.Feed(View(stream).first(3), net::Direction::Request));
    EXPECT_EQ(Result::Success, flow.Feed(View(stream).subspan(3), net::Direction::Request));
    EXPECT_TRUE(flow.capture->Has(
        1, "CurrentData -> Buffer Size [3] Direction [Request] Offset [2] NextData -> Size [4] Data : [0x0, 0x2, "
           "0x64, 0x65]."));
    EXPECT_EQ((std::vector<std::string>{"abc", "de"}), flow.request_units);
}

}  // namespace
}  // namespace qarvo3::stream
