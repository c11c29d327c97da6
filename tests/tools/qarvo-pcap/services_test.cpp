#include "services.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace qarvo_pcap {
namespace {

constexpr const char* kRules = R"(# services of the tests
host example.test 7 example
host files.example.test 8 example-files   # a longer suffix wins
url www.example.test/upload 9 example-upload
url https://secure.example.test/pay 10 example-pay
host .dotted.test 11 dotted
)";

struct MatchCase {
    std::string name;
    std::string url;
    std::string domain;
    std::optional<std::uint32_t> id;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class ServiceMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ServiceMatchTest, PicksTheMostSpecificRule) {
    const ServiceTable table = ServiceTable::Parse(kRules, "rules");
    const MatchCase& c = GetParam();
    EXPECT_EQ(c.id, table.Match(c.url, c.domain));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ServiceMatchTest,
    ::testing::Values(
        MatchCase{"BareServerName", "www.example.test", "", 7},
        MatchCase{"TheSuffixItself", "example.test", "", 7},
        MatchCase{"HostOfAnHttpUrl", "http://www.example.test/index.html", "", 7},
        MatchCase{"HostWithPortAndUser", "http://user@www.EXAMPLE.test:8080/x", "", 7},
        MatchCase{"LongerSuffixWins", "https://cdn.files.example.test/a", "", 8},
        MatchCase{"NotAtALabelBoundary", "http://badexample.test/", "", std::nullopt},
        MatchCase{"UrlPrefixPastTheScheme", "http://www.example.test/upload/file", "", 9},
        MatchCase{"UrlPrefixWithScheme", "https://secure.example.test/pay?x=1", "", 10},
        MatchCase{"UrlPrefixWithOtherScheme", "http://secure.example.test/pay", "", 7},
        MatchCase{"RefererDomainWhenTheUrlHasNone", "http://other.test/", "www.example.test", 7},
        MatchCase{"UrlBeatsTheReferer", "http://files.example.test/", "www.example.test", 8},
        MatchCase{"LeadingDotSuffix", "a.dotted.test", "", 11},
        MatchCase{"Ipv6Host", "http://[2001:db8::1]:80/", "", std::nullopt},
        MatchCase{"Nothing", "", "", std::nullopt}),
    [](const auto& p) { return p.param.name; });

struct BadFileCase {
    std::string name;
    std::string text;
    std::string message;
};

void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

class ServiceFileErrorTest : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(ServiceFileErrorTest, NamesTheLine) {
    const BadFileCase& c = GetParam();
    try {
        ServiceTable::Parse(c.text, "services.txt");
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(c.message, e.what());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ServiceFileErrorTest,
    ::testing::Values(
        BadFileCase{"UnknownKind", "# c\n\ndomain a.test 1 a\n",
                    "services.txt:3: unknown rule kind 'domain' (expected host or url)"},
        BadFileCase{"TooFewWords", "host a.test 1\n", "services.txt:1: expected '<host|url> <pattern> <id> <name>'"},
        BadFileCase{"TooManyWords", "host a.test 1 a b\n",
                    "services.txt:1: expected '<host|url> <pattern> <id> <name>'"},
        BadFileCase{"IdNotANumber", "host a.test one a\n",
                    "services.txt:1: service id 'one' is not a number from 1 to 4294967295"},
        BadFileCase{"IdZero", "host a.test 0 a\n",
                    "services.txt:1: service id '0' is not a number from 1 to 4294967295"},
        BadFileCase{"IdTooLarge", "host a.test 4294967296 a\n",
                    "services.txt:1: service id '4294967296' is not a number from 1 to 4294967295"},
        BadFileCase{"IdNamedTwice", "host a.test 1 a\nhost b.test 1 b\n",
                    "services.txt:2: service id 1 is already named 'a'"},
        BadFileCase{"NameWithTwoIds", "host a.test 1 a\nurl b.test/x 2 a\n",
                    "services.txt:2: service 'a' already has id 1"}),
    [](const auto& p) { return p.param.name; });

TEST(ServiceTable, NamesAndIdsBothWays) {
    const ServiceTable table = ServiceTable::Parse(kRules, "rules");
    EXPECT_EQ(std::optional<std::uint32_t>(8), table.IdOf("example-files"));
    EXPECT_EQ(std::nullopt, table.IdOf("nothing"));
    ASSERT_NE(nullptr, table.NameOf(9));
    EXPECT_EQ("example-upload", *table.NameOf(9));
    EXPECT_EQ(nullptr, table.NameOf(99));
}

TEST(ServiceTable, SameServiceOnSeveralRules) {
    const ServiceTable table = ServiceTable::Parse("host a.test 1 a\nhost b.test 1 a\n", "x");
    EXPECT_EQ(std::optional<std::uint32_t>(1), table.Match("b.test", ""));
}

TEST(ServiceTable, MissingFileNamesIt) {
    EXPECT_THROW(
        {
            try {
                ServiceTable::Load("no-such-services-file.txt");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ("no-such-services-file.txt: cannot be read", e.what());
                throw;
            }
        },
        std::runtime_error);
}

}  // namespace
}  // namespace qarvo_pcap
