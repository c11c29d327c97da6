/*
 * Tests the SMTP dissector with exchanges of command and reply lines. Each case lists payloads
 * with their direction and the expected answer, and shared helpers feed them to a flow. A flow is
 * accepted when a known client command is followed by a complete server reply with a code that
 * SMTP uses; the greeting alone is not enough, and it may be missing.
 */
#include "dissectors/smtp/dissector.h"

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "dissectors/dissect_utils/line_protocols.h"
#include "support/cut_checks.h"

namespace qarvo3::smtp {
namespace {

using namespace qarvo3::testing;

const std::string kGreeting = "220 mail.test ESMTP\r\n";
// A hyphen after the code announces another line and a blank marks the last one, so this reply is
// complete only at "250 CHUNKING".
const std::string kEhloReply =
    "250-mail.test\r\n250-PIPELINING\r\n250-SIZE 10240000\r\n250-STARTTLS\r\n250-8BITMIME\r\n250 CHUNKING\r\n";

// A reply of the given number of lines, each of the given length with its CR LF.
std::string ReplyOf(int lines, std::size_t length) {
    // The code, its separator and CR LF take 6 bytes, so `length` must be at least 6 or the
    // unsigned subtraction wraps. `lines` counts the final line: ReplyOf(32, 1000) is 31
    // continuation lines and one last line.
    std::string reply;
    for (int i = 1; i < lines; ++i) reply += "250-" + std::string(length - 6, 'x') + "\r\n";
    return reply + "250 " + std::string(length - 6, 'y') + "\r\n";
}

class SmtpExchangeTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(SmtpExchangeTest, AnswersEachPayload) {
    const Dissector dissector(Config{}, nullptr);
    ExpectAnswers(dissector, GetParam().steps);
}

// The line budget is 1000 bytes with CR LF: 4 + 994 + 2 passes and 1001 is refused. It applies to
// each line, so a reply of 32 such lines is still accepted. An error reply completes the exchange
// after a known command, as 501 does after SIZE, but the 500 after the unknown XEXCH50 only waits
// for the next command. A line with another code, 251 within a 250 reply, does not end that reply.
// Strings with NUL carry an explicit length.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, SmtpExchangeTest,
    ::testing::Values(
        StepCase{"helo", {{kServer, kGreeting, kMore}, {kClient, "HELO client\r\n", kMore}, {kServer, "250 Hello\r\n", kDone}}},
        StepCase{"ehlo_multi_line_reply", {{kServer, kGreeting, kMore}, {kClient, "EHLO client\r\n", kMore},
                                           {kServer, kEhloReply, kDone}}},
        StepCase{"multi_line_greeting", {{kServer, "220-mail.test ESMTP\r\n220 ready\r\n", kMore},
                                         {kClient, "EHLO client\r\n", kMore}, {kServer, kEhloReply, kDone}}},
        // A negative reply to a valid command still shows SMTP.
        StepCase{"554_greeting", {{kServer, "554 No service\r\n", kMore}, {kClient, "QUIT\r\n", kMore},
                                  {kServer, "221 Bye\r\n", kDone}}},
        StepCase{"550_to_rcpt", {{kClient, "RCPT TO:<nobody@mail.test>\r\n", kMore},
                                 {kServer, "550 5.1.1 <nobody@mail.test>: Recipient address rejected\r\n", kDone}}},
        StepCase{"starttls", {{kServer, kGreeting, kMore}, {kClient, "STARTTLS\r\n", kMore},
                              {kServer, "220 2.0.0 Ready to start TLS\r\n", kDone}}},
        StepCase{"extension_keyword_first", {{kClient, "SIZE 100\r\n", kMore}, {kServer, "501 no\r\n", kDone}}},
        StepCase{"unknown_command_then_500", {{kServer, kGreeting, kMore}, {kClient, "XEXCH50 1 2\r\n", kMore},
                                              {kServer, "500 Command unrecognised\r\n", kMore},
                                              {kClient, "HELO client\r\n", kMore}, {kServer, "250 Hello\r\n", kDone}}},
        StepCase{"ftp_reply_code", {{kClient, "HELO client\r\n", kMore}, {kServer, "331 Password\r\n", kNo}}},
        // After a token NUL counts as a blank; at the end of a line as CR.
        StepCase{"quit_nul_lf", {{kServer, kGreeting, kMore}, {kClient, std::string("QUIT\0\n", 6), kMore},
                                 {kServer, "221 Bye\r\n", kNo}}},
        StepCase{"quit_blank_nul_lf", {{kServer, kGreeting, kMore}, {kClient, std::string("QUIT \0\n", 7), kMore},
                                       {kServer, "221 Bye\r\n", kDone}}},
        // Each line of a multi-line reply has the line budget; the reply at most 32 lines.
        StepCase{"long_multi_line_greeting", {{kServer, "220-" + std::string(994, 'a') + "\r\n220 " +
                                                            std::string(994, 'b') + "\r\n", kMore},
                                              {kClient, "EHLO client\r\n", kMore}, {kServer, ReplyOf(32, 1000), kDone}}},
        StepCase{"reply_line_over_the_budget", {{kClient, "EHLO c\r\n", kMore}, {kServer, ReplyOf(2, 1001), kNo}}},
        StepCase{"reply_of_33_lines", {{kClient, "EHLO c\r\n", kMore}, {kServer, ReplyOf(33, 10), kNo}}},
        StepCase{"continuation_of_another_code", {{kClient, "EHLO c\r\n", kMore}, {kServer, "250-a\r\n251 b\r\n", kMore},
                                                  {kServer, "250 c\r\n", kDone}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SmtpDissectorTest, EhloReplyAtEveryCut) {
    // Cuts can fall inside a code, between CR and LF or between two lines of the reply, and the
    // answer has to stay the same for all of them.
    Dissector dissector(Config{}, nullptr);
    ExpectSameAtEveryCut(dissector, {{kServer, kGreeting}, {kClient, "EHLO client.test\r\n"}, {kServer, kEhloReply}});
}

TEST(SmtpDissectorTest, Settings) {
    Dissector dissector(Config{}, nullptr);
    // The first list of each setting is refused and the second accepted. 1u fails on its type
    // alone, as the same number is accepted in the expected type: std::uint64_t for the line
    // length, std::uint8_t for the two counts. Zero is refused for all three.
    ExpectSettings(dissector,
                   {.settings = {{"smtp_max_line_length", {{std::uint64_t{0}}, {1u}}, {{std::uint64_t{1}}}},
                                 {"smtp_max_number_of_packets_to_scan", {{std::uint8_t{0}}, {1u}}, {{std::uint8_t{1}}}},
                                 {"smtp_max_number_of_client_errors_retries", {{std::uint8_t{0}}, {1u}}, {{std::uint8_t{1}}}}},
                    .attributes = MissingAttributes{}});
}

}  // namespace
}  // namespace qarvo3::smtp
