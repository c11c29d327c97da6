#include "dissectors/ftp/dissector.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dissectors/dissect_utils/line_protocols.h"
#include "support/capturing_logger.h"
#include "support/cut_checks.h"

namespace qarvo3::ftp {
namespace {

using namespace qarvo3::testing;

const std::string kGreeting = "220 Service ready\r\n";
const std::string kBanner = "220-Welcome to the archive.\r\n220-Anonymous users welcome.\r\n220 Ready.\r\n";

class FtpExchangeTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(FtpExchangeTest, AnswersEachPayload) {
    Config config;
    config.max_packets_to_scan = 32;
    const Dissector dissector(config, nullptr);
    ExpectAnswers(dissector, GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, FtpExchangeTest,
    ::testing::Values(
        StepCase{"greeting_user_331", {{kServer, kGreeting, kMore}, {kClient, "USER anonymous\r\n", kMore},
                                       {kServer, "331 Please specify the password.\r\n", kDone}}},
        StepCase{"greeting_alone_does_not_pair", {{kServer, kGreeting, kMore}, {kClient, "USER anonymous\r\n", kMore},
                                                  {kClient, "PASS x\r\n", kMore}}},
        // A negative reply to a valid command still shows FTP.
        StepCase{"530_to_pass", {{kClient, "PASS secret\r\n", kMore}, {kServer, "530 Login incorrect.\r\n", kDone}}},
        StepCase{"530_to_auth_tls", {{kServer, kGreeting, kMore}, {kClient, "AUTH TLS\r\n", kMore},
                                     {kServer, "530 Please login with USER and PASS.\r\n", kDone}}},
        StepCase{"421_greeting", {{kServer, "421 Too many users.\r\n", kMore}, {kClient, "QUIT\r\n", kMore},
                                  {kServer, "221 Goodbye.\r\n", kDone}}},
        // Multi-line replies, up to the line that begins with the same code and a blank.
        StepCase{"multi_line_banner", {{kServer, kBanner, kMore}, {kClient, "USER anonymous\r\n", kMore},
                                       {kServer, "331 Password required.\r\n", kDone}}},
        StepCase{"banner_lines_in_payloads", {{kServer, "220-Welcome\r\n", kMore}, {kServer, "220-more\r\n", kMore},
                                              {kServer, "220 Ready.\r\n", kMore}, {kClient, "USER a\r\n", kMore},
                                              {kServer, "331 ok\r\n", kDone}}},
        StepCase{"text_continuation_lines", {{kClient, "HELP\r\n", kMore},
                                             {kServer, "214-Commands:\r\n USER PASS\r\n2 x\r\n214-a\r\n214 End.\r\n", kDone}}},
        StepCase{"multi_line_230", {{kClient, "PASS x\r\n", kMore},
                                    {kServer, "230-Welcome\r\n230-Have fun.\r\n230 Login successful.\r\n", kDone}}},
        StepCase{"final_line_needs_the_same_code", {{kClient, "PASS x\r\n", kMore},
                                                    {kServer, "230-Welcome\r\n231 other\r\n", kMore},
                                                    {kServer, "230 done\r\n", kDone}}},
        StepCase{"continuation_of_unknown_code", {{kServer, "299-Hello\r\n299 Ready\r\n", kNo}}},
        StepCase{"hyphen_after_short_code", {{kServer, "22-Hello\r\n", kNo}}},
        StepCase{"control_byte_in_continuation", {{kServer, "220-Hel\tlo\r\n220 x\r\n", kNo}}},
        StepCase{"continuation_without_lf", {{kServer, "220-Hello\r220 x\r\n", kNo}}},
        // Each line of a multi-line reply has the line budget of its own.
        StepCase{"each_continuation_line_has_the_budget",
                 {{kServer, "220-" + std::string(300, 'a') + "\r\n220-" + std::string(300, 'b') + "\r\n", kMore},
                  {kServer, "220-" + std::string(506, 'c') + "\r\n220 " + std::string(506, 'd') + "\r\n", kMore},
                  {kClient, "USER anonymous\r\n", kMore}, {kServer, "331 ok\r\n", kDone}}},
        StepCase{"continuation_line_over_the_budget",
                 {{kServer, "220-a\r\n220-" + std::string(507, 'b') + "\r\n", kNo}}},
        // A client error is answered by a negative reply, which starts the exchange again.
        StepCase{"client_error_then_500", {{kServer, kGreeting, kMore}, {kClient, "XYZW abc\r\n", kMore},
                                           {kServer, "500 Syntax error.\r\n", kMore}, {kClient, "NOOP\r\n", kMore},
                                           {kServer, "200 OK\r\n", kDone}}},
        StepCase{"client_error_then_positive", {{kServer, kGreeting, kMore}, {kClient, "XYZW abc\r\n", kMore},
                                                {kServer, "200 OK\r\n", kNo}}},
        StepCase{"overlong_command_fails_on_its_eighth_letter",
                 {{kServer, kGreeting, kMore}, {kClient, "AUTHORIZ", kMore}, {kServer, "500 Unknown.\r\n", kMore}}},
        StepCase{"xsha256", {{kClient, "XSHA256 file\r\n", kMore}, {kServer, "213 abc\r\n", kDone}}},
        StepCase{"quit_nul_lf", {{kClient, std::string("QUIT\0\n", 6), kMore}, {kServer, "221 Goodbye.\r\n", kDone}}},
        StepCase{"nul_after_reply_code_ends_the_line",
                 {{kClient, "NOOP\r\n", kMore}, {kServer, std::string("200\0\n", 5), kDone}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FtpDissectorTest, MultiLineBannerAtEveryCut) {
    Dissector dissector(Config{}, nullptr);
    ExpectSameAtEveryCut(dissector, {{kServer, kBanner}, {kClient, "USER anonymous\r\n"}, {kServer, "331 ok\r\n"}});
}

// Each client error counts; more than the limit allowed ends the candidate.
TEST(FtpDissectorTest, ClientErrorLimit) {
    Config config;
    config.max_packets_to_scan = 255;
    config.max_client_errors_retries = 3;
    const Dissector dissector(config, nullptr);
    DissectorFlow flow(dissector);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kMore, flow.Feed(kClient, "XYZW\r\n")) << i;
    EXPECT_EQ(kNo, flow.Feed(kClient, "XYZW\r\n"));
}

// After an error the next command is read afresh, not appended to the bad one; what follows in
// the bad line's next payload is the rest of that line, not a new one.
TEST(FtpDissectorTest, ClientErrorRearmsTheClientAfterItsLine) {
    const Dissector dissector(Config{}, nullptr);
    DissectorFlow flow(dissector);
    EXPECT_EQ(kMore, flow.Feed(kClient, "XYZW "));
    EXPECT_EQ(kMore, flow.Feed(kClient, "USER a\r\n"));
    const ParserContext& context = flow.StateAs<ParserContext>();
    EXPECT_TRUE(context.error) << "the bad line's tail completes no command";
    EXPECT_EQ(kMore, flow.Feed(kClient, "USER a\r\n"));
    EXPECT_EQ(1, context.client_errors);
    EXPECT_FALSE(context.error) << "the completed command line clears the pending error";
}

// A 612-byte greeting of 11 lines, as a banner file gives, and a login after it.
const std::string kLongBanner = [] {
    std::string banner;
    for (int i = 0; i < 10; ++i) banner += "220-" + std::string(50, static_cast<char>('a' + i)) + "\r\n";
    return banner + "220 " + std::string(46, 'z') + "\r\n";
}();

TEST(FtpDissectorTest, LongBannerBeforeALogin) {
    ASSERT_EQ(612u, kLongBanner.size());
    Dissector dissector(Config{}, nullptr);
    const Exchange login = {{kServer, kLongBanner}, {kClient, "USER anonymous\r\n"}, {kServer, "331 Password.\r\n"},
                            {kClient, "PASS secret\r\n"}, {kServer, "230 Logged in.\r\n"}};
    const Outcome outcome = RunExchange(dissector, login);
    EXPECT_EQ(kDone, outcome.last);
    EXPECT_EQ(std::vector<ProtocolId>{protocols::kFtp}, outcome.protocols);
    ExpectSameAtEveryCut(dissector, login);
}

// A reply has at most 32 lines, so an endless one ends the candidate within one payload.
TEST(FtpDissectorTest, ReplyLineBound) {
    const auto reply_of = [](int lines) {
        std::string reply;
        for (int i = 1; i < lines; ++i) reply += "220-line\r\n";
        return reply + "220 last\r\n";
    };
    const Dissector dissector(Config{}, nullptr);
    ExpectAnswers(dissector, {{kServer, reply_of(32), kMore}, {kClient, "USER a\r\n", kMore}, {kServer, "331 ok\r\n", kDone}});
    ExpectAnswers(dissector, {{kServer, reply_of(33), kNo}});
    std::string endless;
    for (int i = 0; i < 1000; ++i) endless += "220-more\r\n";
    ExpectAnswers(dissector, {{kServer, endless, kNo}});
    // Text lines without the code count the same.
    std::string help = "214-Commands:\r\n";
    for (int i = 0; i < 40; ++i) help += " USER PASS\r\n";
    ExpectAnswers(dissector, {{kClient, "HELP\r\n", kMore}, {kServer, help + "214 End.\r\n", kNo}});
}

// A state outside the enumeration is a fault of the caller's memory, not of the input.
TEST(FtpDissectorTest, UnexpectedStateIsLoggedAndFails) {
    const auto logger = std::make_shared<CapturingLogger>(4);
    const Dissector dissector(Config{}, logger);
    DissectorFlow flow(dissector);
    flow.StateAs<ParserContext>().client.state = static_cast<SeekState>(42);
    EXPECT_EQ(Result::Failed, flow.Feed(kClient, "USER a\r\n"));
    EXPECT_TRUE(logger->Has(4, "Unexpected seek state []"));
}

TEST(FtpDissectorTest, Settings) {
    Dissector dissector(Config{}, nullptr);
    ExpectSettings(dissector,
                   {.settings = {{"ftp_max_line_length", {{std::uint64_t{15}}, {16u}}, {{std::uint64_t{16}}}},
                                 {"ftp_max_number_of_packets_to_scan", {{std::uint8_t{0}}, {1u}}, {{std::uint8_t{1}}}},
                                 {"ftp_max_number_of_client_errors_retries", {{std::uint8_t{0}}, {1u}}, {{std::uint8_t{1}}}}},
                    .attributes = MissingAttributes{}});
}

// The line length is fixed for a flow at its first payload.
TEST(FtpDissectorTest, LineLengthIsFixedPerFlow) {
    Dissector dissector(Config{}, nullptr);
    DissectorFlow started(dissector);
    started.Feed(kServer, "220 ");
    ASSERT_EQ(Result::Success, dissector.SetConfigParameter("ftp_max_line_length", std::any(std::uint64_t{16})));
    EXPECT_EQ(kMore, started.Feed(kServer, std::string(100, 'x') + "\r\n"));
    DissectorFlow fresh(dissector);
    EXPECT_EQ(kNo, fresh.Feed(kServer, "220 " + std::string(100, 'x') + "\r\n"));
}

}  // namespace
}  // namespace qarvo3::ftp
