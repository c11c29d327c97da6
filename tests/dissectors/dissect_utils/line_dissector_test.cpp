// What holds for every line dissector: line ends, budgets, token bounds, cuts and the packet
// limit, over FTP, SMTP, IMAP and POP3 alike.
#include <any>
#include <cctype>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "line_protocols.h"
#include "support/capturing_logger.h"
#include "support/cut_checks.h"

namespace qarvo3::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test runs once per entry of LineProtocols(). P() supplies that protocol's lines and bounds,
// so the tests name no protocol themselves.
class LineDissectorTest : public ::testing::TestWithParam<LineProtocol> {
protected:
    const LineProtocol& P() const { return GetParam(); }
    // The usual exchange: greeting, command, reply.
    Exchange Usual() const { return {{kServer, P().greeting}, {kClient, P().command}, {kServer, P().reply}}; }
    // Every call makes its own dissector, so no state passes from one exchange to the next within
    // a test.
    Outcome Run(const Exchange& exchange, std::uint8_t max_packets = 8) const {
        const std::unique_ptr<IDissector> dissector = P().Make(max_packets);
        return RunExchange(*dissector, exchange);
    }
    // Recognised means three things together: the last result is Finished, the protocol is the
    // only one reported, and the final flags have kClassified set.
    void ExpectRecognised(const Exchange& exchange, std::uint8_t max_packets = 8) const {
        const Outcome outcome = Run(exchange, max_packets);
        EXPECT_EQ(Result::Finished, outcome.last);
        EXPECT_THAT(outcome.protocols, ElementsAre(P().id));
        EXPECT_NE(0u, outcome.final_flags & ClassificationResult::kClassified);
    }
    // This asks for a definite NotFound. A flow that is still undecided, with NeedMoreData, fails
    // the check.
    void ExpectNotThis(const Exchange& exchange) const {
        const Outcome outcome = Run(exchange);
        EXPECT_EQ(Result::NotFound, outcome.last);
        EXPECT_THAT(outcome.protocols, IsEmpty());
    }
    // Swaps the last two bytes for another line end: "QUIT\r\n" with "\n" gives "QUIT\n". The line
    // must end in CR LF; with fewer than two bytes the position would wrap and replace would
    // throw.
    static std::string WithEnd(std::string line, std::string_view end) {
        line.replace(line.size() - 2, 2, end);
        return line;
    }
};

TEST_P(LineDissectorTest, RecognisesTheServerFirstOrTheClientFirst) {
    const std::unique_ptr<IDissector> dissector = P().Make();
    DissectorFlow flow(*dissector);
    EXPECT_EQ(Result::NeedMoreData, flow.Feed(kServer, P().greeting));
    // Where the reply must answer a command, the greeting sent earlier does not count and the flow
    // waits for the server's next line. Otherwise one good line from each side is enough, and the
    // command finishes it.
    if (P().reply_answers_command) {
        EXPECT_EQ(Result::NeedMoreData, flow.Feed(kClient, P().command)) << "the greeting does not answer it";
        EXPECT_EQ(Result::Finished, flow.Feed(kServer, P().reply));
    } else {
        EXPECT_EQ(Result::Finished, flow.Feed(kClient, P().command));
    }
    EXPECT_THAT(flow.GetOutcome().protocols, ElementsAre(P().id));

    // With the client first, the server's reply is the first server line, so both kinds of
    // protocol finish on it.
    ExpectRecognised({{kClient, P().command}, {kServer, P().reply}});
}

TEST_P(LineDissectorTest, EveryCutEndsAsTheWholeExchange) {
    const std::unique_ptr<IDissector> dissector = P().Make();
    ExpectSameAtEveryCut(*dissector, Usual());
    // One payload per byte would soon use up the default limit of 8, hence 255.
    ExpectRecognised(ByteByByte(Usual()), 255);
}

// A bad client line ends where its LF is, wherever it is cut: its tail is never read as a new
// line, and the line after it is read afresh.
TEST_P(LineDissectorTest, EveryCutOfAClientErrorEndsAsTheWholeExchange) {
    // Drops the CR LF, pads with max_line_length bytes and ends the line again, so it passes the
    // budget before its LF arrives.
    const std::string overlong_bad = P().bad_command.substr(0, P().bad_command.size() - 2) +
                                     std::string(P().max_line_length, 'x') + "\r\n";
    const Exchange exchanges[] = {
        {{kClient, P().bad_command}, {kServer, P().error_reply}},
        {{kClient, P().bad_command}, {kServer, P().error_reply}, {kClient, P().command}, {kServer, P().reply}},
        {{kServer, P().greeting}, {kClient, P().bad_command}, {kServer, P().error_reply}, {kClient, P().command},
         {kServer, P().reply}},
        {{kClient, P().bad_command + P().command}, {kServer, P().error_reply}, {kServer, P().reply}},
        {{kClient, WithEnd(P().command, "\r\r\n")}, {kClient, P().command}, {kServer, P().error_reply}},
        {{kClient, P().client_token + "\t x\n"}, {kClient, P().command}, {kServer, P().error_reply}},
        {{kClient, overlong_bad}, {kServer, P().error_reply}},
    };
    const std::unique_ptr<IDissector> dissector = P().Make();
    const std::unique_ptr<IDissector> many_packets = P().Make(255);
    for (const Exchange& exchange : exchanges) {
        SCOPED_TRACE(::testing::PrintToString(exchange.front().bytes.substr(0, 40)));
        ExpectSameAtEveryCut(*dissector, exchange);
        // The over-long line is left out because one packet per byte could reach the 255 limit
        // before the line ends. Comparing addresses works only because the loop variable is a
        // reference into the array.
        if (&exchange != &exchanges[6]) ExpectSameByteByByte(*many_packets, exchange);
    }
    // What the whole exchanges give: the bad line's tail completes no client line.
    EXPECT_EQ(Result::NeedMoreData, Run(exchanges[0]).last);
    // After a refused line, a good command and its reply still complete the candidate, with or
    // without a greeting before them.
    ExpectRecognised(exchanges[1]);
    ExpectRecognised(exchanges[2]);
    // Breaking the budget is final, unlike the ordinary bad line of exchange 0, which leaves the
    // flow open.
    ExpectNotThis(exchanges[6]);
}

TEST_P(LineDissectorTest, AcceptsLowerCaseTokens) {
    std::string command = P().command;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : command) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string greeting = P().greeting;
    for (char& c : greeting) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ExpectRecognised({{kServer, greeting}, {kClient, command}, {kServer, P().reply}});
}

// A line is accepted when it fits the maximum length with its CR LF, from either side.
TEST_P(LineDissectorTest, LineBudgetBoundary) {
    // The maximum includes the two bytes of the line end, so a line of max bytes has max - 2 bytes
    // of text and token.
    const std::size_t max = P().max_line_length;
    const std::string server_fits = LineProtocol::LineOf(P().server_token, max);
    const std::string client_fits = LineProtocol::LineOf(P().client_token, max);
    ExpectRecognised({{kServer, server_fits}, {kClient, P().command}, {kServer, P().reply}});
    ExpectRecognised({{kServer, P().greeting}, {kClient, client_fits}, {kServer, P().reply}});
    ExpectNotThis({{kServer, LineProtocol::LineOf(P().server_token, max + 1)}});
    // The split case below sends max - 2 bytes plus an x, then the CR LF: max + 1 in all. Neither
    // payload is too long alone, so the length must be carried over between payloads.
    ExpectNotThis({{kServer, P().greeting}, {kClient, LineProtocol::LineOf(P().client_token, max + 1)}});
    // Cut in the line's text, where only the budget bounds it across payloads.
    ExpectNotThis({{kServer, P().greeting},
                   {kClient, client_fits.substr(0, max - 2) + "x"},
                   {kClient, client_fits.substr(max - 2)}});
}

// Line ends and the bytes after a token, on the server's side, where a fault ends the candidate.
TEST_P(LineDissectorTest, ServerLineEndsAndDelimiters) {
    const std::string text = " text";
    struct Case {
        const char* name;
        std::string line;
        bool accepted;
    };
    // LF needs a CR or a NUL directly before it. The NUL case gives its length of 2 explicitly,
    // since a plain C string would end at the NUL.
    const Case cases[] = {
        {"NUL LF ends a line", P().server_token + text + std::string("\0\n", 2), true},
        {"CR LF right after the token", P().server_token + "\r\n", true},
        {"CR CR LF", P().server_token + text + "\r\r\n", false},
        {"LF without CR", P().server_token + text + "\n", false},
        {"CR then another byte", P().server_token + text + "\rx\n", false},
        {"TAB after the token", P().server_token + "\t" + text + "\r\n", false},
        {"0x80 after the token", P().server_token + "\x80" + text + "\r\n", false},
        {"TAB inside the line", P().server_token + text + "\tmore\r\n", false},
        {"0xFF inside the line", P().server_token + text + "\xFF\r\n", false},
        {"an over-long token fails before its end", P().overlong_reply, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same good command and reply follow every line, so the server's line alone decides
        // the outcome.
        const Exchange exchange = {{kServer, c.line}, {kClient, P().command}, {kServer, P().reply}};
        if (c.accepted) ExpectRecognised(exchange);
        else ExpectNotThis(exchange);
    }
}

// A client line that breaks the rules is an error the server must answer negatively: a positive
// reply after it is not this protocol.
TEST_P(LineDissectorTest, ClientLineFaultsAreErrors) {
    // The first two break only the line end, the next three put a forbidden byte after the token
    // or in the text, and the last is not a known command.
    const std::string bad_lines[] = {
        WithEnd(P().command, "\r\r\n"),
        WithEnd(P().command, "\n"),
        P().client_token + "\t x\r\n",
        P().client_token + "\x80\r\n",
        P().client_token + " x\x7F\r\n",
        "XYZZYXYZZYXYZZY\r\n",
    };
    for (const std::string& bad : bad_lines) {
        SCOPED_TRACE(::testing::PrintToString(bad));
        const std::unique_ptr<IDissector> dissector = P().Make();
        DissectorFlow flow(*dissector);
        flow.Feed(kServer, P().greeting);
        // The bad line does not end the candidate by itself; the verdict waits for the server's
        // answer.
        EXPECT_EQ(Result::NeedMoreData, flow.Feed(kClient, bad));
        EXPECT_EQ(Result::NotFound, flow.Feed(kServer, P().reply));
    }
}

TEST_P(LineDissectorTest, IgnoresWhatFollowsACompletedLine) {
    // A TAB or CR CR LF inside a server line ends the candidate, as ServerLineEndsAndDelimiters
    // shows. Here such bytes come after the LF, so they must change nothing.
    ExpectRecognised({{kServer, P().greeting + "\x01\t garbage\r\r\n"},
                      {kServer, "\xFF\xFE not looked at"},
                      {kClient, P().command + "\t\x80\n"},
                      {kServer, P().reply + std::string("\0\0", 2)}});
}

TEST_P(LineDissectorTest, EmptyPayloadsAreNotCounted) {
    // A limit of 3 just covers greeting, command and reply. If the 40 empty payloads counted, the
    // flow would end before the command.
    const std::unique_ptr<IDissector> dissector = P().Make(3);
    DissectorFlow flow(*dissector);
    flow.Feed(kServer, P().greeting);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Result::NeedMoreData, flow.Feed(kClient, ""));
        EXPECT_EQ(Result::NeedMoreData, flow.Feed(kServer, ""));
    }
    // Some protocols finish on the command, so the reply is fed only when still needed; Last()
    // then covers both paths.
    if (flow.Feed(kClient, P().command) != Result::Finished) flow.Feed(kServer, P().reply);
    EXPECT_EQ(Result::Finished, flow.Last());
}

// The limit counts payloads of both directions; the count stops at the limit, so even the
// largest limit ends a candidate.
TEST_P(LineDissectorTest, PacketLimitEndsTheCandidate) {
    for (const unsigned limit : {1u, 8u, 255u}) {
        SCOPED_TRACE(limit);
        const std::unique_ptr<IDissector> dissector = P().Make(static_cast<std::uint8_t>(limit));
        DissectorFlow flow(*dissector);
        // 300 bytes outlast the largest limit, so every one-byte payload is an unfinished piece of
        // a valid line and only the packet count can end the flow.
        const std::string line = LineProtocol::LineOf(P().server_token, 300);
        for (unsigned i = 0; i < limit; ++i) ASSERT_EQ(Result::NeedMoreData, flow.Feed(kServer, line.substr(i, 1))) << i;
        // With limit 8, eight payloads are accepted and the ninth gives NotFound, although it is a
        // good command. The payload after it shows that the verdict stays.
        EXPECT_EQ(Result::NotFound, flow.Feed(kClient, P().command));
        EXPECT_EQ(Result::NotFound, flow.Feed(kServer, line.substr(limit)));
    }
}

// Nothing of the lines reaches the log, whatever the level and whichever way the flow ends.
TEST_P(LineDissectorTest, LinesNeverReachTheLog) {
    // Threshold 0 captures every level, debug messages included.
    const auto logger = std::make_shared<CapturingLogger>(0);
    const std::unique_ptr<IDissector> dissector = P().Make(8, logger);
    // These are credentials as plain text and in base64, in valid commands and in a line broken by
    // a TAB.
    const std::string secrets[] = {"PASS hunter2secret\r\n", "a2 LOGIN someone hunter2secret\r\n",
                                   "AUTH PLAIN aHVudGVyMnNlY3JldA==\r\n", "a3 AUTHENTICATE PLAIN aHVudGVyMnNlY3JldA==\r\n",
                                   "APOP someone hunter2secret\r\n", "hunter2secret\t\r\n"};
    for (const std::string& secret : secrets) {
        // The replies accept, refuse or break the rules, so flows end in different ways.
        for (const std::string& reply : {P().reply, std::string("535 5.7.8 no\r\n"), std::string("a2 BAD no\r\n"),
                                         std::string("-ERR no\r\n"), std::string("\t\r\n")}) {
            RunExchange(*dissector, {{kServer, P().greeting}, {kClient, secret}, {kServer, reply}});
            // Here the secret is the first line seen and comes again after the reply.
            RunExchange(*dissector, {{kClient, secret}, {kServer, reply}, {kClient, secret}});
        }
    }
    std::any value = std::uint8_t{0};
    // What this call logs is searched along with the rest.
    dissector->SetConfigParameter(std::string(P().name) + "_max_number_of_packets_to_scan", value);
    EXPECT_FALSE(logger->Any([](const CapturingLogger::Record& r) {
        return r.message.find("hunter2") != std::string::npos || r.message.find("aHVudGVy") != std::string::npos ||
               r.message.find("someone") != std::string::npos;
    }));
    // Without this, the search above would also pass on a logger that was never called.
    EXPECT_FALSE(logger->Messages().empty()) << "the logger hears the dissector";
}

// The protocol's name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Protocols, LineDissectorTest, ::testing::ValuesIn(LineProtocols()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qarvo3::testing
