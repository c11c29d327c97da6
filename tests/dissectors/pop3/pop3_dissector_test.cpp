#include "dissectors/pop3/dissector.h"

#include <gtest/gtest.h>

#include "dissectors/dissect_utils/line_protocols.h"

namespace qarvo3::pop3 {
namespace {

using namespace qarvo3::testing;

const std::string kGreeting = "+OK Dovecot ready.\r\n";

class Pop3ExchangeTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(Pop3ExchangeTest, AnswersEachPayload) {
    const Dissector dissector(Config{}, nullptr);
    ExpectAnswers(dissector, GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, Pop3ExchangeTest,
    ::testing::Values(
        StepCase{"greeting_user", {{kServer, kGreeting, k2}, {kClient, "USER mailbox\r\n", k8}}},
        StepCase{"user_then_greeting", {{kClient, "CAPA\r\n", k2}, {kServer, kGreeting, k8}}},
        StepCase{"stls", {{kServer, kGreeting, k2}, {kClient, "STLS\r\n", k8}}},
        StepCase{"unknown_command_err", {{kServer, kGreeting, k2}, {kClient, "XTND XMIT\r\n", k2},
                                         {kServer, "-ERR command not recognised\r\n", k8}}},
        StepCase{"unknown_command_ok", {{kServer, kGreeting, k2}, {kClient, "XTND XMIT\r\n", k2},
                                        {kServer, "+OK\r\n", k5}}},
        StepCase{"lower_case_status", {{kServer, "+ok hello\r\n", k2}, {kClient, "QUIT\r\n", k8}}},
        StepCase{"err_greeting", {{kServer, "-ERR busy\r\n", k2}, {kClient, "QUIT\r\n", k8}}},
        StepCase{"top", {{kServer, kGreeting, k2}, {kClient, "TOP 1 10\r\n", k8}}},
        StepCase{"five_letter_command", {{kServer, kGreeting, k2}, {kClient, "CAPAB\r\n", k2},
                                         {kServer, "-ERR unknown\r\n", k8}}},
        StepCase{"smtp_greeting", {{kServer, "220 mail.test ESMTP\r\n", k5}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Pop3DissectorTest, Settings) {
    Dissector dissector(Config{}, nullptr);
    ExpectSettings(dissector, {{"pop3_max_number_of_packets_to_scan", std::uint8_t{0}, std::uint8_t{1}, 1u}});
    std::any value = std::uint64_t{100};
    EXPECT_EQ(Result::NotFound, dissector.SetConfigParameter("pop3_max_line_length", value)) << "fixed";
}

}  // namespace
}  // namespace qarvo3::pop3
