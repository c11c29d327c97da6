/*
 * Checks the table that maps URLs and host names to service ids. Parse() is given rule texts, good
 * and bad, and the tests look at the id Match() picks, at the exact error message with its line
 * number, and at the lookups between names and ids; Load() is tried on paths that are not readable
 * files. The last test compares Match() with RuleScan, a plain scan of every rule, over a large
 * set of generated URLs and hosts. For that, one rule list is both turned into text for the table
 * and handed directly to the scan, so both see the same rules in the same order.
 */
#include "services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qarvo_pcap {
namespace {

// The '#' after a rule starts a comment too; without that, the second host line would have too
// many words and be refused.
constexpr const char* kRules = R"(# services of the tests
host example.test 7 example
host files.example.test 8 example-files   # a longer suffix wins
url www.example.test/upload 9 example-upload
url https://secure.example.test/pay 10 example-pay
host .dotted.test 11 dotted
)";

// An empty id means that no rule may match. The domain is the referer's host, which counts only
// when the URL itself finds nothing.
struct MatchCase {
    std::string name;
    std::string url;
    std::string domain;
    std::optional<std::uint32_t> id;
};

// GoogleTest finds this by its name and prints the case name in failures instead of the bytes of
// the struct.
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

// The message is compared whole, so rewording an error in the parser means changing it here too.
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
        // The second argument only labels the messages; the rules come from the text.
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
    // An unknown id gives a null pointer, so callers have to check before they dereference.
    EXPECT_EQ(nullptr, table.NameOf(99));
}

TEST(ServiceTable, SameServiceOnSeveralRules) {
    // Repeating the same pair of id and name is allowed; only a pair that contradicts an earlier
    // one is an error.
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
                // EXPECT_THROW checks the type and drops the exception, so the message is compared
                // in here and the exception thrown on for the outer check.
                throw;
            }
        },
        std::runtime_error);
}

TEST(ServiceTable, ADirectoryIsNoServicesFile) {
    const std::string directory = ::testing::TempDir();
    // The test means nothing if the path is not a directory, so that is settled first.
    ASSERT_TRUE(std::filesystem::is_directory(directory));
    try {
        ServiceTable::Load(directory);
        FAIL() << "a directory was read as an empty file";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(directory + ": is a directory, not a file", e.what());
    }
}

// The rules matched by looking at each in turn, as the table answered before it was indexed.
class RuleScan {
public:
    // Patterns are lowered once here, so that later comparisons need to lower only the text being
    // looked up.
    explicit RuleScan(std::vector<ServiceRule> rules) : rules_(std::move(rules)) {
        for (auto& rule : rules_) std::transform(rule.pattern.begin(), rule.pattern.end(), rule.pattern.begin(), Lower);
    }

    // A URL prefix beats any host rule, however long, and the domain is consulted only when the
    // URL gives nothing. HostOfUrl() is not written again here, so the scan is a second opinion on
    // the matching and not on how a host is cut out of a URL.
    std::optional<std::uint32_t> Match(std::string_view url, std::string_view domain) const {
        const ServiceRule* rule = BestUrlRule(url);
        if (!rule) rule = BestHostRule(HostOfUrl(url));
        if (!rule) rule = BestHostRule(HostOfUrl(domain));
        if (!rule) return std::nullopt;
        return rule->id;
    }

private:
    // Only A to Z change. Bytes of 0x80 and up stay as they are, whatever the locale, so an
    // accented capital does not equal its small letter.
    static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
    static bool EqualsLower(std::string_view text, std::string_view lower) {
        // The second text must already be lower case. The sizes are compared first because
        // std::equal() reads as many characters from it as the first text has.
        return text.size() == lower.size() &&
               std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) { return Lower(a) == b; });
    }
    static std::string_view WithoutScheme(std::string_view url) {
        const auto end = url.find("://");
        return end == std::string_view::npos ? url : url.substr(end + 3);
    }
    static bool HostEndsWith(std::string_view host, std::string_view suffix) {
        // The size check comes first, as the subtraction would wrap around for a host shorter than
        // the suffix.
        if (host.size() < suffix.size() || !EqualsLower(host.substr(host.size() - suffix.size()), suffix)) return false;
        return host.size() == suffix.size() || suffix.front() == '.' || host[host.size() - suffix.size() - 1] == '.';
    }

    const ServiceRule* BestUrlRule(std::string_view url) const {
        const ServiceRule* best = nullptr;
        for (const auto& rule : rules_) {
            if (rule.kind != ServiceRule::Kind::UrlPrefix) continue;
            // A pattern with a scheme is held against the whole URL, one without against what
            // follows the scheme.
            const std::string_view text = rule.pattern.find("://") != std::string::npos ? url : WithoutScheme(url);
            if (text.size() >= rule.pattern.size() && EqualsLower(text.substr(0, rule.pattern.size()), rule.pattern) &&
                (!best || rule.pattern.size() > best->pattern.size()))
                best = &rule;
        }
        return best;
    }
    const ServiceRule* BestHostRule(std::string_view host) const {
        const ServiceRule* best = nullptr;
        if (host.empty()) return best;
        // Ties go to the earlier rule here as well: "files.example.test" is given twice, as 2 and
        // 3, and 2 is picked.
        for (const auto& rule : rules_)
            if (rule.kind == ServiceRule::Kind::HostSuffix && HostEndsWith(host, rule.pattern) &&
                (!best || rule.pattern.size() > best->pattern.size()))
                best = &rule;
        return best;
    }

    // Kept in the order given, since that decides ties. The best-rule methods return pointers into
    // it, so it must not change while one is in use.
    std::vector<ServiceRule> rules_;
};

// Suffixes inside one another, with and without a leading dot, in either case, given twice; URL
// prefixes with and without a scheme, of the same length and inside one another.
const std::vector<ServiceRule> kTrickyRules = {
    {ServiceRule::Kind::HostSuffix, "example.test", 1, "example"},
    {ServiceRule::Kind::HostSuffix, "Files.Example.TEST", 2, "files"},
    {ServiceRule::Kind::HostSuffix, "files.example.test", 3, "files-again"},
    {ServiceRule::Kind::HostSuffix, ".example.test", 4, "dotted"},
    {ServiceRule::Kind::HostSuffix, ".cdn.test", 5, "cdn"},
    {ServiceRule::Kind::HostSuffix, "test", 6, "tld"},
    {ServiceRule::Kind::HostSuffix, "b", 7, "b"},
    {ServiceRule::Kind::HostSuffix, ".b", 8, "dot-b"},
    {ServiceRule::Kind::HostSuffix, "..b", 9, "dots-b"},
    {ServiceRule::Kind::HostSuffix, "2001:db8::1", 10, "v6"},
    {ServiceRule::Kind::HostSuffix, "caf\xc3\x89.Test", 19, "cafe"},  // only ASCII letters have a case here
    {ServiceRule::Kind::HostSuffix, "a-rather-long-host-name.example.test", 20, "long"},
    {ServiceRule::Kind::UrlPrefix, "www.example.test/up", 11, "up"},
    {ServiceRule::Kind::UrlPrefix, "www.example.test/upload", 12, "upload"},
    {ServiceRule::Kind::UrlPrefix, "http://www.example.test", 13, "http-host"},  // as long as "www.example.test/upload"
    {ServiceRule::Kind::UrlPrefix, "HTTP://www.example.test/", 14, "http-root"},
    {ServiceRule::Kind::UrlPrefix, "www.example.test/up", 15, "up-again"},
    {ServiceRule::Kind::UrlPrefix, "https://a.cdn.test/x", 16, "https-x"},
    {ServiceRule::Kind::UrlPrefix, "a.cdn.test/x/y/z/abc", 17, "xyz"},  // as long as "https://a.cdn.test/x"
    {ServiceRule::Kind::UrlPrefix, "evil.test", 18, "evil"},
};

// Every host of every rule, as a host, a URL and a referer, around each place a suffix or prefix may end.
std::vector<std::string> LookUps(const std::vector<ServiceRule>& rules) {
    std::vector<std::string> texts = {"", "b", ".b", "a..b", "a.b", "ab", "Test", "x.TEST", "ftp://x/",
                                      "http://[2001:db8::1]:8080/", "2001:db8::1",
                                      "http://other.test/?next=http://evil.test/", "caf\xc3\xa9.test", "CAF\xc3\x89.TEST",
                                      "a-rather-long-host-name.example.tesT", "a-rather-long-host-namE.example.test"};
    for (const auto& rule : rules) {
        const std::string& p = rule.pattern;
        for (const std::string& stem : {p, p.substr(0, p.size() - 1), p.substr(1), "www." + p, "x" + p, "x." + p}) {
            std::string upper = stem;
            std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
                return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
            });
            for (const std::string& text : {stem, upper, "http://" + stem, "https://" + stem + "/z", stem + "/load",
                                            "http://u@" + stem + ":81/?q"})
                texts.push_back(text);
        }
    }
    // std::unique() only drops equal neighbours, so the texts are sorted first. Repeats are
    // expected: a pattern of one letter is empty with either end cut off.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

// Writes the rules in the form Parse() reads. Words are split at spaces, so patterns and names
// must not contain any.
std::string RulesText(const std::vector<ServiceRule>& rules) {
    std::string text;
    for (const auto& rule : rules)
        text += std::string(rule.kind == ServiceRule::Kind::HostSuffix ? "host " : "url ") + rule.pattern + " " +
                std::to_string(rule.id) + " " + rule.name + "\n";
    return text;
}

TEST(ServiceTable, IndexAnswersAsAScanOfEveryRule) {
    const ServiceTable table = ServiceTable::Parse(RulesText(kTrickyRules), "rules");
    const RuleScan scan(kTrickyRules);
    const auto texts = LookUps(kTrickyRules);
    std::size_t matched = 0;
    for (const std::string& url : texts) {
        // With no domain the URL must match by itself. The other two take over when it does not:
        // the first reaches the rule given twice, the second the suffixes that begin with dots.
        for (const std::string& domain : {std::string(), std::string("www.files.example.test"), std::string("a..b")}) {
            const auto want = scan.Match(url, domain);
            EXPECT_EQ(want, table.Match(url, domain)) << "url '" << url << "', domain '" << domain << "'";
            matched += want.has_value();
        }
    }
    // Guards against a comparison that passes because both sides find nothing.
    EXPECT_GT(matched, texts.size());  // the look-ups reach the rules
}

}  // namespace
}  // namespace qarvo_pcap
