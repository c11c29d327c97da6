/*
 * Plays short POP3 conversations to the dissector and checks its answer to each payload, then
 * checks which settings can be changed. Each StepCase lists payloads in order with their sender
 * and the expected answer, and ExpectAnswers runs them against a dissector with the default
 * Config.
 */
#include "dissectors/pop3/dissector.h"

#include <gtest/gtest.h>

#include "dissectors/dissect_utils/line_protocols.h"

namespace qarvo3::pop3 {
namespace {

using namespace qarvo3::testing;

// Ends in CRLF like the other lines, and serves as the usual first server line in the cases.
const std::string kGreeting = "+OK Dovecot ready.\r\n";

class Pop3ExchangeTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(Pop3ExchangeTest, AnswersEachPayload) {
    const Dissector dissector(Config{}, nullptr);
    ExpectAnswers(dissector, GetParam().steps);
}

// A status line from the server and a known command from the client are enough, in either order.
// An unknown command leaves the flow open and the server's reply decides: -ERR finishes it, +OK
// rules the protocol out. CAPAB must count as unknown although it begins with CAPA.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, Pop3ExchangeTest,
    ::testing::Values(
        StepCase{"greeting_user", {{kServer, kGreeting, kMore}, {kClient, "USER mailbox\r\n", kDone}}},
        StepCase{"user_then_greeting", {{kClient, "CAPA\r\n", kMore}, {kServer, kGreeting, kDone}}},
        StepCase{"stls", {{kServer, kGreeting, kMore}, {kClient, "STLS\r\n", kDone}}},
        StepCase{"unknown_command_err", {{kServer, kGreeting, kMore}, {kClient, "XTND XMIT\r\n", kMore},
                                         {kServer, "-ERR command not recognised\r\n", kDone}}},
        StepCase{"unknown_command_ok", {{kServer, kGreeting, kMore}, {kClient, "XTND XMIT\r\n", kMore},
                                        {kServer, "+OK\r\n", kNo}}},
        StepCase{"lower_case_status", {{kServer, "+ok hello\r\n", kMore}, {kClient, "QUIT\r\n", kDone}}},
        StepCase{"err_greeting", {{kServer, "-ERR busy\r\n", kMore}, {kClient, "QUIT\r\n", kDone}}},
        StepCase{"top", {{kServer, kGreeting, kMore}, {kClient, "TOP 1 10\r\n", kDone}}},
        StepCase{"five_letter_command", {{kServer, kGreeting, kMore}, {kClient, "CAPAB\r\n", kMore},
                                         {kServer, "-ERR unknown\r\n", kDone}}},
        StepCase{"smtp_greeting", {{kServer, "220 mail.test ESMTP\r\n", kNo}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Pop3DissectorTest, Settings) {
    Dissector dissector(Config{}, nullptr);
    ExpectSettings(dissector,
                   {.settings = {{"pop3_max_number_of_packets_to_scan", {{std::uint8_t{0}}, {1u}}, {{std::uint8_t{1}}}}},
                    .attributes = MissingAttributes{}});
    std::any value = std::uint64_t{100};
    // The line length cannot be set by name, so the attempt is answered like an unknown parameter.
    EXPECT_EQ(Result::NotFound, dissector.SetConfigParameter("pop3_max_line_length", value)) << "fixed";
}

}  // namespace
}  // namespace qarvo3::pop3
