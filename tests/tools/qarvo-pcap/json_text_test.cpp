/*
 * Passes byte strings to JsonString and compares the complete quoted literal it returns. Valid
 * UTF-8 stays as it is, while quotes, backslashes and control characters are escaped. A byte that
 * belongs to no valid sequence is escaped by its own value, as if it were Latin-1.
 */
#include "json_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qarvo_pcap {
namespace {

struct JsonCase {
    std::string name;
    std::string text;
    std::string json;
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class JsonStringTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonStringTest, KeepsUtf8AndEscapesEverythingElse) { EXPECT_EQ(JsonString(GetParam().text), GetParam().json); }

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonStringTest,
    ::testing::Values(
        JsonCase{"Ascii", "ssh", "\"ssh\""},
        JsonCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        JsonCase{"TwoByteUtf8", "\xc3\xa9", "\"\xc3\xa9\""},
        JsonCase{"ThreeAndFourByteUtf8", "\xe2\x82\xac \xf0\x9f\x98\x80", "\"\xe2\x82\xac \xf0\x9f\x98\x80\""},
        JsonCase{"ControlCharacters", std::string("a\nb\x01\x7f", 5) + std::string(1, '\0'),
                 "\"a\\u000ab\\u0001\\u007f\\u0000\""},
        JsonCase{"C1ControlInUtf8", "\xc2\x85", "\"\\u0085\""},
        JsonCase{"LoneContinuationByte", "\x80x", "\"\\u0080x\""},
        JsonCase{"Latin1Byte", "caf\xe9", "\"caf\\u00e9\""},
        JsonCase{"SequenceCutAtTheEnd", "\xe2\x82", "\"\\u00e2\\u0082\""},
        JsonCase{"LeadWithoutContinuation", "\xc3(", "\"\\u00c3(\""},
        JsonCase{"OverlongSlash", "\xc0\xaf", "\"\\u00c0\\u00af\""},
        JsonCase{"OverlongThreeByte", "\xe0\x80\xaf", "\"\\u00e0\\u0080\\u00af\""},
        JsonCase{"Surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
        JsonCase{"AboveU10FFFF", "\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
        JsonCase{"LastCodePoint", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace qarvo_pcap
