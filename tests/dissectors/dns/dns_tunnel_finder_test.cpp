#include "dissectors/dns/tunnel_finder.h"

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qarvo3::dns {
namespace {

const utils::LoggerPtr kNoLogger;

// One record (or question) judged on its own: its name's labels, then its type and TTL.
struct ScoreCase {
    const char* name;
    std::vector<std::string> labels;
    std::uint16_t type;
    std::uint32_t ttl;
    std::vector<std::string> txt;
    int score;  // before the decision
};
void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.name; }
class TunnelScoreTest : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(TunnelScoreTest, ScoresOneRecord) {
    const ScoreCase& c = GetParam();
    TunnelFinder finder(kNoLogger);
    for (const std::string& label : c.labels) finder.AddLabel(label);
    finder.SummarizeByName();
    finder.CheckRecordType(c.type);
    finder.CheckTtl(c.ttl);
    for (const std::string& text : c.txt) finder.CheckTxtData(text);
    EXPECT_EQ(c.score, finder.Score());
    finder.SummarizeByRecord();
    EXPECT_EQ(c.score >= 2, finder.IsDetected());
    EXPECT_EQ(0, finder.Score());
}

const std::string kRandom50 = "q8Zr1XkP0vLm3TnB7yWc5HsJ2dGf9aQeUoIuYtRpE4zMxNbVlK";

const ScoreCase kScoreCases[] = {
    {"OrdinaryName", {"mail", "example", "com"}, 1, 300, {}, 0},
    {"NullType", {"a"}, 10, 300, {}, 2},
    {"KeyType", {"a"}, 25, 300, {}, 2},
    {"WeightOneType", {"a"}, 99, 300, {}, 1},
    {"PrivateUseType", {"a"}, 32769, 300, {}, 1},
    {"LongRandomLabel", {kRandom50, "example"}, 16, 300, {}, 2},
    {"Label40", {"abababababababababababababababababababab"}, 1, 300, {}, 0},
    {"Label41", {"ababababababababababababababababababababa"}, 1, 300, {}, 1},
    {"Label63", {"abababababababababababababababababababababababababababababababa"}, 1, 300, {}, 1},
    {"Label64", {"abababababababababababababababababababababababababababababababab"}, 1, 300, {}, 0},
    {"FourEqualLetters", {"aaaa"}, 1, 300, {}, 1},
    {"SevenEqualLetters", {"aaaaaaa"}, 1, 300, {}, 2},
    {"RunsRestartPerLabel", {"aa", "aa"}, 1, 300, {}, 0},
    {"Underscore", {"_sip", "_udp"}, 1, 300, {}, 0},
    {"ByteOutsideTheBins", {"caf\xc3\xa9"}, 1, 300, {}, 2},
    {"TtlZero", {"a"}, 1, 0, {}, 1},
    {"SpfText", {"a"}, 16, 300, {"v=spf1 -all"}, 0},
    {"DkimTextWithControlBytes", {"a"}, 16, 300, {"v=DKIM1\x01"}, 0},
    {"NoCmdText", {"a"}, 16, 300, {"xNoCMDx"}, 2},
    {"UnprintableText", {"a"}, 16, 300, {"ab\x01"}, 1},
    {"EmptyText", {"a"}, 16, 300, {""}, 0},
};
INSTANTIATE_TEST_SUITE_P(Dns, TunnelScoreTest, ::testing::ValuesIn(kScoreCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TunnelFinderTest, EntropyEitherSideOfTheThreshold) {
    // 24 distinct letters: log2(24) = 4.58; 25 distinct letters: 4.64.
    TunnelFinder below(kNoLogger);
    below.AddLabel("abcdefghijklmnopqrstuvwx");
    EXPECT_LT(below.NameEntropy(), TunnelFinder::kEntropyThreshold);
    below.SummarizeByName();
    EXPECT_EQ(0, below.Score());
    TunnelFinder above(kNoLogger);
    above.AddLabel("abcdefghijklmnopqrstuvwxy");
    EXPECT_GT(above.NameEntropy(), TunnelFinder::kEntropyThreshold);
    above.SummarizeByName();
    EXPECT_EQ(1, above.Score());
}

TEST(TunnelFinderTest, RecordsAreJudgedEachOnItsOwn) {
    TunnelFinder finder(kNoLogger);
    finder.CheckTtl(0);
    finder.SummarizeByRecord();
    finder.CheckTtl(0);
    finder.SummarizeByRecord();
    EXPECT_FALSE(finder.IsDetected());
}

TEST(TunnelFinderTest, CountersOfLongNamesNeitherWrapNorDivideByZero) {
    TunnelFinder empty(kNoLogger);
    EXPECT_EQ(0.0, empty.NameEntropy());
    // 256 label bytes of one letter: an 8-bit length would wrap to 0 here.
    TunnelFinder finder(kNoLogger);
    for (int i = 0; i < 4; ++i) finder.AddLabel(std::string(64, 'a'));
    EXPECT_EQ(0.0, finder.NameEntropy());
    // 256 points in one record (three long names of an SOA can collect that many): an 8-bit
    // score would wrap to 0 and miss the record.
    for (int i = 0; i < 256; ++i) finder.AddLabel("aaaa");
    EXPECT_EQ(255, finder.Score());
    finder.SummarizeByRecord();
    EXPECT_TRUE(finder.IsDetected());
}

}  // namespace
}  // namespace qarvo3::dns
