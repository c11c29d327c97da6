#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "dissectors/dissect_utils/line_dissector.h"
#include "dissectors/imap/parser_context.h"

namespace qarvo3::dissect_utils {
namespace {

// The word-at-a-time scan finds what the byte-at-a-time scan finds, for every byte value at
// every place of a word, and within every window.
TEST(ScanLineTextTest, MatchesTheByteScan) {
    for (unsigned value = 0; value < 256; ++value) {
        for (std::size_t at = 0; at < 20; ++at) {
            std::string text(24, 'a');
            text[at] = static_cast<char>(value);
            for (const std::uint64_t window : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{8}, std::uint64_t{17},
                                               std::uint64_t{100}}) {
                const Scanned expected = ScanUntil(text, kLineControl, window);
                const Scanned got = ScanLineText(text, window);
                ASSERT_EQ(expected.consumed, got.consumed) << value << " at " << at << " window " << window;
                ASSERT_EQ(expected.stop, got.stop) << value << " at " << at << " window " << window;
                ASSERT_EQ(expected.before, got.before);
            }
        }
    }
}

// Messages name a line state by its enumerator: the common states, IMAP's token state and the
// states of a multi-line reply; a value without an enumerator has no name.
TEST(LineStateNameTest, NamesEveryStateByItsEnumerator) {
    using imap::SeekState;
    EXPECT_EQ("Prefix", LineStateName(SeekState::Prefix));
    EXPECT_EQ("Codeword", LineStateName(SeekState::Codeword));
    EXPECT_EQ("SkipLine", LineStateName(SeekState::SkipLine));
    EXPECT_EQ("", LineStateName(static_cast<SeekState>(6)));
    EXPECT_EQ("Done", LineStateName(ReplyLineState::Done));
    EXPECT_EQ("ReplyText", LineStateName(ReplyLineState::ReplyText));
    EXPECT_EQ("ReplyCode", LineStateName(ReplyLineState::ReplyCode));
    EXPECT_EQ("", LineStateName(static_cast<ReplyLineState>(8)));
}

}  // namespace
}  // namespace qarvo3::dissect_utils
