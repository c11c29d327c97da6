#include "foundation/log_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace qarvo3 {
namespace {

std::string AsText(std::string_view text) { return fmt::format("{}", LogText{text}); }
std::string AsUri(std::string_view uri) { return fmt::format("{}", LogUri{uri}); }

struct TextCase {
    std::string name;
    std::string (*format)(std::string_view);
    std::string input;
    std::string expected;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

const std::string kLongest(LogText::kMaxShown, 'a');

class LogTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(LogTextTest, EscapesAndCaps) { EXPECT_EQ(GetParam().expected, GetParam().format(GetParam().input)); }

INSTANTIATE_TEST_SUITE_P(
    Foundation, LogTextTest,
    ::testing::Values(
        TextCase{"Printable", AsText, "www.example.test", "www.example.test"},
        TextCase{"LineBreakAndControl", AsText, "a\r\nb\x1b", "a\\x0d\\x0ab\\x1b"},
        TextCase{"HighBytes", AsText, "\x7f\xff", "\\x7f\\xff"},
        // A peer's own "\x0a" must not read like an escaped line break.
        TextCase{"Backslash", AsText, "a\\x0ab", "a\\x5cx0ab"},
        TextCase{"AtTheCap", AsText, kLongest, kLongest},
        TextCase{"AboveTheCap", AsText, kLongest + "bcd", kLongest + "... (259 bytes)"},
        TextCase{"EscapedAboveTheCap", AsText, kLongest.substr(1) + "\n\n", kLongest.substr(1) + "\\x0a... (257 bytes)"},
        TextCase{"Uri", AsUri, "http://host/path", "http://host/path"},
        TextCase{"UriUserInformation", AsUri, "http://user:secret@host/p", "http://host/p"},
        TextCase{"UriBackslash", AsUri, "http://u:p@host/a\\b", "http://host/a\\x5cb"},
        // The cap counts the address that is shown, not the user information left out.
        TextCase{"UriAboveTheCap", AsUri, "http://u:p@" + kLongest, "http://" + kLongest.substr(7) + "... (263 bytes)"}),
    [](const auto& p) { return p.param.name; });

// A name of 16,000 bytes gives a message of the cap's size, however the bytes are escaped.
TEST(LogTextSizeTest, HugeTextGivesABoundedMessage) {
    const std::string huge(16000, '\x01');
    const std::string shown = AsText(huge);
    EXPECT_EQ(LogText::kMaxShown * 4 + std::string("... (16000 bytes)").size(), shown.size());
    EXPECT_TRUE(shown.ends_with("... (16000 bytes)"));
}

}  // namespace
}  // namespace qarvo3
