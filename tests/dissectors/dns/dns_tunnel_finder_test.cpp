#include "dissectors/dns/tunnel_finder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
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

// The entropy straight from its definition, over the label bytes of one name.
double ReferenceEntropy(const std::vector<std::string>& labels) {
    std::vector<int> bins(256, 0);
    double n = 0;
    for (const std::string& label : labels)
        for (const char c : label) {
            ++n;
            const auto u = static_cast<unsigned char>(c);
            if (std::isalnum(u) != 0 || u == '-' || u == '_') ++bins[u];
        }
    double h = 0;
    for (const int count : bins)
        if (count > 0) h -= count / n * std::log2(count / n);
    return h;
}

// Names over 1 to 64 bins, with and without bytes outside the bins: the points a name gets for
// its entropy agree with the entropy computed from its definition, on either side of the
// threshold (a name over few bins is never computed, and must not need to be).
TEST(TunnelFinderTest, EntropyPointAgreesWithTheDefinitionForAnyAlphabet) {
    const std::string alphabet = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    std::uint32_t random = 12345;
    const auto next = [&random] { return random = random * 1103515245u + 12345u, random >> 16; };
    int above = 0;
    for (std::size_t bins = 1; bins <= alphabet.size(); ++bins) {
        for (const bool other : {false, true}) {
            std::vector<std::string> labels;
            for (int l = 0; l < 4; ++l) {
                std::string label;
                for (int i = 0; i < 50; ++i) label += alphabet[next() % bins];
                if (other && l == 0) label += '\xC3';
                labels.push_back(label);
            }
            const double expected = ReferenceEntropy(labels);
            if (std::abs(expected - TunnelFinder::kEntropyThreshold) < 1e-9) continue;
            TunnelFinder finder(kNoLogger);
            for (const std::string& label : labels) finder.AddLabel(label);
            EXPECT_NEAR(expected, finder.NameEntropy(), 1e-9) << bins << " bins";
            // The labels' own points (length, runs) come before the name's summary.
            const int label_points = finder.Score();
            finder.SummarizeByName();
            const int entropy_point = expected > TunnelFinder::kEntropyThreshold ? 1 : 0;
            above += entropy_point;
            EXPECT_EQ(label_points + (other ? 2 : 0) + entropy_point, finder.Score()) << bins << " bins";
        }
    }
    EXPECT_GT(above, 0);
}

// Names longer than any message carries (the finder is also fed directly) are counted as they
// come once their bytes no longer fit the finder's room: the entropy is the same as from the
// definition, whichever label is the first that does not fit, and the next name is judged on its own.
TEST(TunnelFinderTest, EntropyOfNamesPastTheKeptBytesAgreesWithTheDefinition) {
    const std::string alphabet = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    const auto label_of = [&alphabet](std::size_t size, std::size_t shift) {
        std::string label;
        for (std::size_t i = 0; i < size; ++i) label += alphabet[(i * 7 + shift) % alphabet.size()];
        return label;
    };
    for (const std::size_t size : {60, 63, 64}) {
        std::vector<std::string> labels;
        for (std::size_t l = 0; l < 6; ++l) labels.push_back(label_of(size, l * 3));
        labels[1] += '\xC3';
        TunnelFinder finder(kNoLogger);
        for (const std::string& label : labels) finder.AddLabel(label);
        EXPECT_NEAR(ReferenceEntropy(labels), finder.NameEntropy(), 1e-9) << size;
        finder.SummarizeByName();
        const std::vector<std::string> next = {"abcdefghijklmnopqrstuvwxyy"};
        finder.AddLabel(next[0]);
        EXPECT_NEAR(ReferenceEntropy(next), finder.NameEntropy(), 1e-9) << size;
    }
}

// The points of one label from their definition: one for a length of 41 to 63, one for every
// third byte in a row equal to the one before it (the first byte compared with 0).
int ReferenceLabelPoints(const std::string& label) {
    int points = label.size() >= 41 && label.size() <= 63 ? 1 : 0;
    int in_row = 0;
    char previous = 0;
    for (const char c : label) {
        in_row = c == previous ? in_row + 1 : 0;
        if (in_row == 3) {
            ++points;
            in_row = 0;
        }
        previous = c;
    }
    return points;
}

// Rows of equal bytes of every length, at the start, the end and across the 64-byte steps the
// finder reads a label in, over labels up to 200 bytes and starting with zero bytes.
TEST(TunnelFinderTest, RowsOfEqualBytesScoreAsDefinedAtAnyPlaceAndLength) {
    std::uint32_t random = 777;
    const auto next = [&random] { return random = random * 1103515245u + 12345u, random >> 16; };
    for (int round = 0; round < 3000; ++round) {
        std::string label;
        const std::size_t size = next() % 201;
        const std::string alphabet = round % 3 == 0 ? std::string("a\0", 2) : round % 3 == 1 ? "ab" : "abcd";
        while (label.size() < size) label.append(next() % 9, alphabet[next() % alphabet.size()]);
        label.resize(size);
        TunnelFinder finder(kNoLogger);
        finder.AddLabel(label);
        EXPECT_EQ(std::min(ReferenceLabelPoints(label), 255), finder.Score()) << ::testing::PrintToString(label);
    }
}

// The histogram is reused from name to name: a name after another is judged on its own bytes.
TEST(TunnelFinderTest, ANameIsJudgedOnItsOwnBytesAfterAnother) {
    const std::string first = "aabbccddeeffgghhiijjkkllmmnnooppqqrrssttuuvvwwxxyy";  // 25 bins, twice each
    const std::string second = "abcdefghijklmnopqrstuvwxyy";                          // 24 once, one twice
    TunnelFinder fresh(kNoLogger);
    fresh.AddLabel(second);
    TunnelFinder reused(kNoLogger);
    reused.AddLabel(first);
    reused.SummarizeByName();
    reused.AddLabel(second);
    EXPECT_DOUBLE_EQ(fresh.NameEntropy(), reused.NameEntropy());
    EXPECT_GT(reused.NameEntropy(), TunnelFinder::kEntropyThreshold);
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
