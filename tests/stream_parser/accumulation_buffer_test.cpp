#include "stream_parser/accumulation_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace qarvo3::stream {
namespace {

using testing::AsData;

std::string Held(const AccumulationBuffer& buffer) {
    const net::Data data = buffer.GetData();
    return std::string(data.begin(), data.end());
}

struct SaveCase {
    std::string name;
    std::size_t limit;
    std::string before;  // a unit saved first, whole
    std::size_t expected;
    std::string part;
    bool saved;
    std::string held;
    std::size_t missing;
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveTest : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveTest, RestartsOrRefuses) {
    const SaveCase& c = GetParam();
    AccumulationBuffer buffer(0, c.limit);
    if (!c.before.empty()) {
        ASSERT_TRUE(buffer.Save(c.before.size(), AsData(c.before)));
    }
    EXPECT_EQ(c.saved, buffer.Save(c.expected, AsData(c.part)));
    EXPECT_EQ(c.held, Held(buffer));
    EXPECT_EQ(c.missing, buffer.GetMissing());
}

INSTANTIATE_TEST_SUITE_P(
    Buffer, SaveTest,
    ::testing::Values(SaveCase{"PartOfAUnit", 16, "", 5, "ab", true, "ab", 3},
                      SaveCase{"WholeUnit", 16, "", 2, "ab", true, "ab", 0},
                      SaveCase{"NothingAtHand", 16, "", 4, "", true, "", 4},
                      SaveCase{"UnitAtTheLimit", 4, "", 4, "a", true, "a", 3},
                      SaveCase{"PartLongerThanUnitKeepsOldContents", 16, "old", 2, "abc", false, "old", 0},
                      SaveCase{"UnitAboveLimitLeavesBufferEmpty", 4, "old", 5, "a", false, "", 0},
                      SaveCase{"ReplacesEarlierUnit", 16, "old", 3, "x", true, "x", 2}),
    [](const auto& p) { return p.param.name; });

struct AppendCase {
    std::string name;
    std::size_t expected;
    std::string part;
    std::string data;
    bool incomplete;
    std::size_t taken;
    std::string held;
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

class AppendTest : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendTest, TakesOnlyWhatIsMissing) {
    const AppendCase& c = GetParam();
    AccumulationBuffer buffer(c.expected, 64);
    ASSERT_TRUE(buffer.Save(c.expected, AsData(c.part)));
    std::size_t taken = 99;
    EXPECT_EQ(c.incomplete, buffer.Append(AsData(c.data), taken));
    EXPECT_EQ(c.taken, taken);
    EXPECT_EQ(c.held, Held(buffer));
    EXPECT_EQ(c.incomplete, buffer.GetMissing() != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Buffer, AppendTest,
    ::testing::Values(AppendCase{"MoreThanMissingLeavesTheRest", 2, "a", "bcdef", false, 1, "ab"},
                      AppendCase{"ExactlyMissingCompletes", 4, "a", "bcd", false, 3, "abcd"},
                      AppendCase{"ShorterStaysIncomplete", 4, "a", "b", true, 1, "ab"},
                      AppendCase{"EmptyDataStaysIncomplete", 4, "a", "", true, 0, "a"}),
    [](const auto& p) { return p.param.name; });

TEST(AccumulationBufferTest, SaveOfItsOwnBytesKeepsThem) {
    AccumulationBuffer buffer(0, 64);
    const std::string unit = "0123456789";
    ASSERT_TRUE(buffer.Save(unit.size(), AsData(unit)));
    // The tail of a completed unit restarts the buffer as the start of the next one.
    ASSERT_TRUE(buffer.Save(8, buffer.GetData().subspan(6)));
    EXPECT_EQ("6789", Held(buffer));
    EXPECT_EQ(4u, buffer.GetMissing());
    ASSERT_TRUE(buffer.Save(4, buffer.GetData()));
    EXPECT_EQ("6789", Held(buffer));
    EXPECT_EQ(0u, buffer.GetMissing());
}

TEST(AccumulationBufferTest, ReleaseHandsOverOnlyCompleteUnits) {
    AccumulationBuffer buffer(4, 64);
    std::vector<std::byte> out{std::byte{7}};
    EXPECT_FALSE(buffer.Release(out));  // empty
    ASSERT_TRUE(buffer.Save(4, AsData("ab")));
    EXPECT_FALSE(buffer.Release(out));  // incomplete
    EXPECT_EQ(1u, out.size());
    std::size_t taken = 0;
    EXPECT_FALSE(buffer.Append(AsData("cd"), taken));
    EXPECT_TRUE(buffer.Release(out));
    EXPECT_EQ(4u, out.size());
    EXPECT_EQ(std::byte{'a'}, out[0]);
    EXPECT_EQ("\x07", Held(buffer));
}

// The room follows the bytes that arrived, never the size a unit announces: a few bytes that
// announce the largest unit hold a small block, and a unit that arrives piece by piece holds at
// most twice its bytes so far, and never more than the unit.
TEST(AccumulationBufferTest, RoomGrowsWithTheBytesReceived) {
    AccumulationBuffer built(65535, 65535);
    EXPECT_EQ(0u, built.Capacity());
    AccumulationBuffer buffer(0, 65535);
    ASSERT_TRUE(buffer.Save(65535, AsData(std::string(14, 'h'))));
    EXPECT_LE(buffer.Capacity(), 64u);
    std::size_t taken = 0;
    const std::string piece(100, 'p');
    while (buffer.Append(AsData(piece), taken)) {
        ASSERT_EQ(piece.size(), taken);
        ASSERT_LE(buffer.Capacity(), std::max<std::size_t>(64, 2 * buffer.Size()));
    }
    EXPECT_EQ(65535u, buffer.Size());
    EXPECT_EQ(65535u, buffer.Capacity());
    // A shorter unit after a longer one does not keep the longer one's room.
    ASSERT_TRUE(buffer.Save(12, AsData("ab")));
    EXPECT_LE(buffer.Capacity(), 12u);
}

TEST(AccumulationBufferTest, ClearForgetsTheUnit) {
    AccumulationBuffer buffer(4, 64);
    ASSERT_TRUE(buffer.Save(4, AsData("ab")));
    buffer.Clear();
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(0u, buffer.GetMissing());
    EXPECT_EQ(0u, buffer.Size());
}

}  // namespace
}  // namespace qarvo3::stream
