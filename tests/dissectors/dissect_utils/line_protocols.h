#pragma once

// The four line dissectors side by side, for the tests that hold for every one of them.

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dissectors/ftp/dissector.h"
#include "dissectors/imap/dissector.h"
#include "dissectors/pop3/dissector.h"
#include "dissectors/smtp/dissector.h"
#include "support/dissector_flow.h"
#include "support/settings_checks.h"

#include <gtest/gtest.h>

namespace qarvo3::testing {

struct LineProtocol {
    const char* name;
    ProtocolId id;
    std::uint64_t max_line_length;
    std::string greeting;        // a complete first server line
    std::string command;         // a complete client line
    std::string reply;           // the server's answer to it
    std::string server_token;    // what a server line begins with, before its text
    std::string client_token;    // what a client line begins with, before its argument
    std::string overlong_reply;  // one token byte more than the longest reply token, no end
    std::string bad_command;     // a client line that is not a command
    std::string error_reply;     // the server's answer to it
    bool reply_answers_command;  // FTP, SMTP: a greeting alone does not pair with the command
    std::function<std::unique_ptr<IDissector>(std::uint8_t max_packets, utils::LoggerPtr)> make;

    std::unique_ptr<IDissector> Make(std::uint8_t max_packets = 8, utils::LoggerPtr logger = nullptr) const {
        return make(max_packets, std::move(logger));
    }
    // A line of exactly `length` bytes with its CR LF.
    static std::string LineOf(const std::string& token, std::size_t length) {
        return token + " " + std::string(length - token.size() - 3, 'x') + "\r\n";
    }
};
inline void PrintTo(const LineProtocol& p, std::ostream* os) { *os << p.name; }

template <class D>
std::function<std::unique_ptr<IDissector>(std::uint8_t, utils::LoggerPtr)> Maker() {
    return [](std::uint8_t max_packets, utils::LoggerPtr logger) {
        typename D::Config config;
        config.max_packets_to_scan = max_packets;
        return std::make_unique<D>(config, std::move(logger));
    };
}

inline std::vector<LineProtocol> LineProtocols() {
    return {
        {"ftp", 2, 512, "220 Service ready\r\n", "USER anonymous\r\n", "331 Please specify the password.\r\n", "220",
         "NOOP", "2200", "XYZW abc\r\n",
         "500 Syntax error.\r\n", true, Maker<ftp::Dissector>()},
        {"smtp", 8, 1000, "220 mail.test ESMTP\r\n", "HELO client.test\r\n", "250 Hello\r\n", "220", "NOOP", "2500", "XEXCH50 1 2\r\n",
         "500 Command unrecognised\r\n", true,
         Maker<smtp::Dissector>()},
        {"imap", 5, 8192, "* OK IMAP4rev1 ready\r\n", "a001 CAPABILITY\r\n", "a001 OK done\r\n", "* OK", "a1 NOOP",
         "* PREAUTHX", "a1 XLIST\r\n", "a1 BAD command unrecognised\r\n", false, Maker<imap::Dissector>()},
        {"pop3", 6, 512, "+OK POP3 server ready\r\n", "USER mailbox\r\n", "+OK send PASS\r\n", "+OK", "NOOP", "+OKAY", "a1 XLIST\r\n",
         "-ERR command not recognised\r\n", false,
         Maker<pop3::Dissector>()},
    };
}

// One payload and the answer it must get.
struct Step {
    net::Direction direction;
    std::string bytes;
    Result expected;
};
struct StepCase {
    const char* name;
    std::vector<Step> steps;
};
inline void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

// Feeds the steps to a fresh flow; a flow that ends Finished reports the dissector's protocol.
inline void ExpectAnswers(const IDissector& dissector, const std::vector<Step>& steps) {
    DissectorFlow flow(dissector);
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(steps[i].expected, flow.Feed(steps[i].direction, steps[i].bytes)) << "payload " << i;
    const std::vector<ProtocolId> expected =
        flow.Last() == Result::Finished ? std::vector<ProtocolId>{dissector.GetProtocolId()} : std::vector<ProtocolId>{};
    EXPECT_EQ(expected, flow.GetOutcome().protocols);
}

}  // namespace qarvo3::testing
