#include "dissectors/imap/dissector.h"

#include <gtest/gtest.h>

#include "dissectors/dissect_utils/line_protocols.h"

namespace qarvo3::imap {
namespace {

using namespace qarvo3::testing;

const std::string kGreeting = "* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] Dovecot ready.\r\n";

class ImapExchangeTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(ImapExchangeTest, AnswersEachPayload) {
    const Dissector dissector(Config{}, nullptr);
    ExpectAnswers(dissector, GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, ImapExchangeTest,
    ::testing::Values(
        StepCase{"greeting_capability", {{kServer, kGreeting, k2}, {kClient, "a001 CAPABILITY\r\n", k8}}},
        StepCase{"preauth", {{kServer, "* PREAUTH IMAP4rev1 logged in\r\n", k2}, {kClient, "a1 SELECT INBOX\r\n", k8}}},
        StepCase{"starttls", {{kServer, kGreeting, k2}, {kClient, "a STARTTLS\r\n", k8}}},
        StepCase{"unknown_command_bad", {{kServer, kGreeting, k2}, {kClient, "a001 XLIST\r\n", k2},
                                         {kServer, "a001 BAD command unrecognised\r\n", k8}}},
        StepCase{"unknown_command_no", {{kServer, kGreeting, k2}, {kClient, "a001 XLIST\r\n", k2},
                                        {kServer, "a001 NO command unrecognised\r\n", k5}}},
        StepCase{"untagged_data_first", {{kServer, "* CAPABILITY IMAP4rev1\r\n", k5}}},
        StepCase{"continuation_request_first", {{kServer, "+ go ahead\r\n", k5}}},
        StepCase{"empty_tag", {{kServer, kGreeting, k2}, {kClient, " NOOP\r\n", k8}}},
        StepCase{"nul_ends_tag", {{kServer, kGreeting, k2}, {kClient, std::string("a1\0NOOP\r\n", 9), k8}}},
        StepCase{"tab_in_tag", {{kServer, kGreeting, k2}, {kClient, "a\t1 NOOP\r\n", k2},
                                {kServer, "a1 BAD no\r\n", k8}}},
        StepCase{"tag_without_word", {{kServer, "*\r\n", k5}}},
        StepCase{"overlong_tag", {{kServer, std::string(8193, 'a'), k5}}},
        StepCase{"failed_login", {{kServer, kGreeting, k2}, {kClient, "a1 LOGIN user wrong\r\n", k8}}},
        // After an error the next command is read afresh, not appended to the bad one.
        StepCase{"error_before_greeting_then_command", {{kClient, "a1 XLIST\r\n", k2}, {kClient, "a2 NOOP\r\n", k2},
                                                        {kServer, "a1 BAD unknown\r\n", k8}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ImapDissectorTest, Settings) {
    Dissector dissector(Config{}, nullptr);
    ExpectSettings(dissector, {{"imap_max_line_length", std::uint64_t{0}, std::uint64_t{1}, 1u},
                               {"imap_max_number_of_packets_to_scan", std::uint8_t{0}, std::uint8_t{1}, 1u}});
}

}  // namespace
}  // namespace qarvo3::imap
