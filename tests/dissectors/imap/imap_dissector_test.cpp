/*
 * Plays short IMAP conversations against the dissector, one payload per step, and compares the
 * answer to each step with the expected one. Each table entry is a flow of its own, and a last
 * test checks the two numeric settings.
 */
#include "dissectors/imap/dissector.h"

#include <gtest/gtest.h>

#include "dissectors/dissect_utils/line_protocols.h"

namespace qarvo3::imap {
namespace {

using namespace qarvo3::testing;

// An untagged OK greeting: most cases start with it, because a known command settles the flow only
// once the server has greeted.
const std::string kGreeting = "* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] Dovecot ready.\r\n";

class ImapExchangeTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(ImapExchangeTest, AnswersEachPayload) {
    const Dissector dissector(Config{}, nullptr);
    ExpectAnswers(dissector, GetParam().steps);
}

// After the greeting a known command finishes at once, while XLIST leaves the flow open until the
// server's tagged reply: BAD finishes it, NO rules it out. Without a greeting even NOOP only gives
// kMore, as the last case shows. In nul_ends_tag the length 9 is spelled out because the literal
// would otherwise end at its NUL.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, ImapExchangeTest,
    ::testing::Values(
        StepCase{"greeting_capability", {{kServer, kGreeting, kMore}, {kClient, "a001 CAPABILITY\r\n", kDone}}},
        StepCase{"preauth", {{kServer, "* PREAUTH IMAP4rev1 logged in\r\n", kMore}, {kClient, "a1 SELECT INBOX\r\n", kDone}}},
        StepCase{"starttls", {{kServer, kGreeting, kMore}, {kClient, "a STARTTLS\r\n", kDone}}},
        StepCase{"unknown_command_bad", {{kServer, kGreeting, kMore}, {kClient, "a001 XLIST\r\n", kMore},
                                         {kServer, "a001 BAD command unrecognised\r\n", kDone}}},
        StepCase{"unknown_command_no", {{kServer, kGreeting, kMore}, {kClient, "a001 XLIST\r\n", kMore},
                                        {kServer, "a001 NO command unrecognised\r\n", kNo}}},
        StepCase{"untagged_data_first", {{kServer, "* CAPABILITY IMAP4rev1\r\n", kNo}}},
        StepCase{"continuation_request_first", {{kServer, "+ go ahead\r\n", kNo}}},
        StepCase{"empty_tag", {{kServer, kGreeting, kMore}, {kClient, " NOOP\r\n", kDone}}},
        StepCase{"nul_ends_tag", {{kServer, kGreeting, kMore}, {kClient, std::string("a1\0NOOP\r\n", 9), kDone}}},
        StepCase{"tab_in_tag", {{kServer, kGreeting, kMore}, {kClient, "a\t1 NOOP\r\n", kMore},
                                {kServer, "a1 BAD no\r\n", kDone}}},
        StepCase{"tag_without_word", {{kServer, "*\r\n", kNo}}},
        StepCase{"overlong_tag", {{kServer, std::string(8193, 'a'), kNo}}},
        StepCase{"failed_login", {{kServer, kGreeting, kMore}, {kClient, "a1 LOGIN user wrong\r\n", kDone}}},
        // After an error the next command is read afresh, not appended to the bad one.
        StepCase{"error_before_greeting_then_command", {{kClient, "a1 XLIST\r\n", kMore}, {kClient, "a2 NOOP\r\n", kMore},
                                                        {kServer, "a1 BAD unknown\r\n", kDone}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ImapDissectorTest, Settings) {
    Dissector dissector(Config{}, nullptr);
    // The type counts as well as the number: the settings use uint64 for the line length and uint8
    // for the packet count, and 1u is neither of them.
    ExpectSettings(dissector,
                   {.settings = {{"imap_max_line_length", {{std::uint64_t{0}}, {1u}}, {{std::uint64_t{1}}}},
                                 {"imap_max_number_of_packets_to_scan", {{std::uint8_t{0}}, {1u}}, {{std::uint8_t{1}}}}},
                    .attributes = MissingAttributes{}});
}

}  // namespace
}  // namespace qarvo3::imap
