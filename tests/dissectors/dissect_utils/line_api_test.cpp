// Line protocols through the exported functions: the prefilter's patterns make each dissector a
// candidate, on any port, and the four do not take each other's flows; and what the log gets of
// a login at each level.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/api_flow.h"
#include "support/capturing_logger.h"

namespace qarvo3::testing {
namespace {

constexpr std::uint8_t kClient = QARVO_DIRECTION_REQUEST;
constexpr std::uint8_t kServer = QARVO_DIRECTION_RESPONSE;

struct ApiCase {
    const char* name;
    std::uint16_t port;
    std::vector<std::pair<std::uint8_t, std::string>> payloads;
    IdList protocols;
};
void PrintTo(const ApiCase& c, std::ostream* os) { *os << c.name; }

class LineApiTest : public ApiFlowTest, public ::testing::WithParamInterface<ApiCase> {
protected:
    static int NoMatch(const char*, std::uint32_t, const char*, std::uint32_t, std::uint32_t*, void*) { return -1; }
};

TEST_P(LineApiTest, ClassifiesTheFlow) {
    Start(NoMatch, {"ftp", "smtp", "imap", "pop3", "http1", "ssh", "ssl"}, GetParam().port);
    const qarvo_result_t* result = nullptr;
    for (const auto& [direction, bytes] : GetParam().payloads) result = Process(bytes, direction);
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(GetParam().protocols, Protocols(result));
}

INSTANTIATE_TEST_SUITE_P(
    Flows, LineApiTest,
    ::testing::Values(
        ApiCase{"ftp", 2121, {{kServer, "220 (vsFTPd 3.0.3)\r\n"}, {kClient, "USER anonymous\r\n"},
                              {kServer, "331 Please specify the password.\r\n"}}, {2}},
        ApiCase{"ftp_multi_line_banner", 21, {{kServer, "220---------- Welcome ----------\r\n220-second\r\n220 x\r\n"},
                                              {kClient, "USER anonymous\r\n"}, {kServer, "230 Anonymous user logged in\r\n"}},
                {2}},
        ApiCase{"ftp_failed_login", 21, {{kServer, "220 ready\r\n"}, {kClient, "USER bob\r\n"}, {kServer, "331 pass\r\n"}}, {2}},
        ApiCase{"smtp_ehlo", 25, {{kServer, "220 mail.test ESMTP Postfix\r\n"}, {kClient, "EHLO client\r\n"},
                                  {kServer, "250-mail.test\r\n250-PIPELINING\r\n250 CHUNKING\r\n"}}, {8}},
        ApiCase{"smtp_multi_line_greeting", 2525, {{kServer, "220-mail.test ESMTP\r\n220 go\r\n"}, {kClient, "EHLO c\r\n"},
                                                   {kServer, "250-mail.test\r\n250 SIZE\r\n"}}, {8}},
        ApiCase{"imap", 1143, {{kServer, "* OK [CAPABILITY IMAP4rev1] Dovecot ready.\r\n"}, {kClient, "a1 CAPABILITY\r\n"}},
                {5}},
        ApiCase{"pop3", 1110, {{kServer, "+OK Dovecot ready.\r\n"}, {kClient, "CAPA\r\n"}}, {6}},
        ApiCase{"pop3_client_first", 110, {{kClient, "CAPA\r\n"}, {kServer, "+OK\r\n"}}, {6}},
        ApiCase{"not_a_line_protocol", 21, {{kServer, "-rw-r--r-- 1 ftp ftp 5 Jan 1 file\r\n"}, {kClient, "x\r\n"}}, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Logins with the password "hunter2secret", in the forms the four protocols carry it: before
// and after the flow is recognised, as the first line seen, in a line that breaks the rules, and
// in base64.
const std::vector<ApiCase> kLogins = {
    {"ftp_login", 21, {{kServer, "220 ready\r\n"}, {kClient, "USER alice\r\n"}, {kServer, "331 Password required.\r\n"},
                       {kClient, "PASS hunter2secret\r\n"}, {kServer, "230 Logged in.\r\n"}}, {2}},
    {"ftp_failed_pass", 21, {{kServer, "220 ready\r\n"}, {kClient, "PASS hunter2secret\r\n"},
                             {kServer, "530 Login incorrect.\r\n"}}, {2}},
    {"ftp_bad_pass_line", 21, {{kServer, "220 ready\r\n"}, {kClient, "PASS\thunter2secret\r\n"},
                               {kServer, "500 Syntax error.\r\n"}}, {}},
    {"smtp_auth_plain", 25, {{kServer, "220 mail.test ESMTP\r\n"}, {kClient, "AUTH PLAIN AGFsaWNlAGh1bnRlcjJzZWNyZXQ=\r\n"},
                             {kServer, "454 4.7.0 Temporary authentication failure\r\n"}}, {8}},
    {"imap_login", 143, {{kServer, "* OK ready\r\n"}, {kClient, "a1 LOGIN alice hunter2secret\r\n"}, {kServer, "a1 OK\r\n"}},
     {5}},
    {"pop3_apop", 110, {{kServer, "+OK ready\r\n"}, {kClient, "APOP alice hunter2secret\r\n"}, {kServer, "+OK\r\n"}}, {6}},
    {"pop3_pass_first", 110, {{kClient, "PASS hunter2secret\r\n"}, {kServer, "-ERR invalid password\r\n"}}, {6}},
};

// The password as text, in base64 (alone and in the PLAIN form) and as the dump's hex digits.
bool HoldsThePassword(const CapturingLogger::Record& record) {
    for (const std::string_view form : {"hunter2", "aHVudGVy", "aGFsaWNlAGh1bnRlcjJz", "68 75 6e 74 65 72 32"})
        if (record.message.find(form) != std::string::npos) return true;
    return false;
}

class LoginLogTest : public ApiFlowTest, public ::testing::WithParamInterface<qarvo_log_level_t> {
protected:
    static void Capture(const qarvo_log_record_t* record, void* user_data) {
        static_cast<CapturingLogger*>(user_data)->Log(record->level, record->message, SourceLocation{});
    }
    static int NoMatch(const char*, std::uint32_t, const char*, std::uint32_t, std::uint32_t*, void*) { return -1; }

    // Each login on a flow of its own, every payload processed twice: the second time the flow
    // is classified already for most of them.
    void RunLogins() {
        logger_ = {Capture, &log_, GetParam()};
        Start(NoMatch, {"ftp", "smtp", "imap", "pop3", "http1", "ssh", "ssl"}, 21);
        for (const ApiCase& login : kLogins) {
            SCOPED_TRACE(login.name);
            const qarvo_flow_tuple_t tuple = Ipv4Tuple(login.port);
            qarvo_flow_t* flow = qarvo_flow_create(worker_, &tuple);
            ASSERT_NE(nullptr, flow);
            std::swap(flow, flow_);
            const qarvo_result_t* result = nullptr;
            for (const auto& [direction, bytes] : login.payloads) result = Process(bytes, direction);
            for (const auto& [direction, bytes] : login.payloads) Process(bytes, direction);
            EXPECT_EQ(login.protocols, Protocols(result));
            std::swap(flow, flow_);
            qarvo_flow_destroy(worker_, flow);
        }
    }

    CapturingLogger log_;
};

// From level 2 up no record carries the password, whichever way the login goes.
TEST_P(LoginLogTest, NoCredentialFromLevelTwoUp) {
    RunLogins();
    EXPECT_FALSE(log_.Any(HoldsThePassword));
    EXPECT_FALSE(log_.Messages().empty()) << "the logger hears the library";
}

INSTANTIATE_TEST_SUITE_P(Levels, LoginLogTest,
                         ::testing::Values(QARVO_LOG_LEVEL_INFO, QARVO_LOG_LEVEL_WARNING, QARVO_LOG_LEVEL_ERROR));

// Level 1 is for debugging, as documented: it dumps every payload, the password included.
class DebugLoginLogTest : public LoginLogTest {};

TEST_P(DebugLoginLogTest, DumpsThePassword) {
    RunLogins();
    EXPECT_TRUE(log_.Any([](const CapturingLogger::Record& r) {
        return r.level == QARVO_LOG_LEVEL_DEBUG && r.message.starts_with("Process data for flow") && HoldsThePassword(r);
    }));
}

INSTANTIATE_TEST_SUITE_P(Levels, DebugLoginLogTest, ::testing::Values(QARVO_LOG_LEVEL_DEBUG));

}  // namespace
}  // namespace qarvo3::testing
