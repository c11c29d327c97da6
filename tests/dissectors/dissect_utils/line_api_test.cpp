// Line protocols through the exported functions: the prefilter's patterns make each dissector a
// candidate, on any port, and the four do not take each other's flows.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/api_flow.h"

namespace qarvo3::testing {
namespace {

constexpr std::uint8_t kUp = QARVO_DIRECTION_REQUEST;
constexpr std::uint8_t kDown = QARVO_DIRECTION_RESPONSE;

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
        ApiCase{"ftp", 2121, {{kDown, "220 (vsFTPd 3.0.3)\r\n"}, {kUp, "USER anonymous\r\n"},
                              {kDown, "331 Please specify the password.\r\n"}}, {2}},
        ApiCase{"ftp_multi_line_banner", 21, {{kDown, "220---------- Welcome ----------\r\n220-second\r\n220 x\r\n"},
                                              {kUp, "USER anonymous\r\n"}, {kDown, "230 Anonymous user logged in\r\n"}},
                {2}},
        ApiCase{"ftp_failed_login", 21, {{kDown, "220 ready\r\n"}, {kUp, "USER bob\r\n"}, {kDown, "331 pass\r\n"}}, {2}},
        ApiCase{"smtp_ehlo", 25, {{kDown, "220 mail.test ESMTP Postfix\r\n"}, {kUp, "EHLO client\r\n"},
                                  {kDown, "250-mail.test\r\n250-PIPELINING\r\n250 CHUNKING\r\n"}}, {8}},
        ApiCase{"smtp_multi_line_greeting", 2525, {{kDown, "220-mail.test ESMTP\r\n220 go\r\n"}, {kUp, "EHLO c\r\n"},
                                                   {kDown, "250-mail.test\r\n250 SIZE\r\n"}}, {8}},
        ApiCase{"imap", 1143, {{kDown, "* OK [CAPABILITY IMAP4rev1] Dovecot ready.\r\n"}, {kUp, "a1 CAPABILITY\r\n"}},
                {5}},
        ApiCase{"pop3", 1110, {{kDown, "+OK Dovecot ready.\r\n"}, {kUp, "CAPA\r\n"}}, {6}},
        ApiCase{"pop3_client_first", 110, {{kUp, "CAPA\r\n"}, {kDown, "+OK\r\n"}}, {6}},
        ApiCase{"not_a_line_protocol", 21, {{kDown, "-rw-r--r-- 1 ftp ftp 5 Jan 1 file\r\n"}, {kUp, "x\r\n"}}, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qarvo3::testing
