/*
 * Runs user agent strings through the browser scanner and checks the application id and change
 * flag that DetectBrowser writes into a ClassificationResult. A table of real and contrived agents
 * covers the matching itself, each on a new result. The single tests then call DetectBrowser on
 * prepared results, to pin down when a known browser is kept, when a scan is repeated, and what is
 * logged. The scanner must have allocated the scratch before a scan can run, which the shared
 * fixture does in its constructor.
 */
#include "dissectors/http_common/browser_detector.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "support/capturing_logger.h"

namespace qarvo3::http {
namespace {

using qarvo3::testing::CapturingLogger;

constexpr const char* kChromeDesktop =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

// The expected id is 0 when no browser is recognised, 1 for Chrome, 2 for Edge, 3 for Firefox and
// 4 for Opera.
struct BrowserCase {
    const char* name;
    std::string userAgent;
    ApplicationId expected;
};
// GoogleTest finds this overload through the namespace of BrowserCase and prints the agent itself
// when a case fails.
void PrintTo(const BrowserCase& c, std::ostream* os) { *os << c.name << " '" << c.userAgent << "'"; }

class BrowserTest : public ::testing::TestWithParam<BrowserCase> {
protected:
    // Hyperscan needs scratch space prepared for the database it scans with, so the allocation
    // goes through this scanner. It sits in the constructor body, where scratch_ has already been
    // built.
    BrowserTest() : scanner_(CreateBrowserScanner(nullptr)) { scanner_.AllocateScratch(scratch_.hyperscan); }

    HyperscanScanner scanner_;
    Scratch scratch_;
};

TEST_P(BrowserTest, UserAgentGivesTheClientApplication) {
    const BrowserCase& c = GetParam();
    ClassificationResult result;
    DetectBrowser(scanner_, c.userAgent, scratch_, result, nullptr, "http1");
    ASSERT_TRUE(result.client_application.has_value());
    EXPECT_EQ(c.expected, *result.client_application);
    // Equality, not a bit test: no other flag may be set. This holds for the unknown agents too,
    // since going from no value to 0 counts as a change.
    EXPECT_EQ(ClassificationResult::kClientAppsChanged, result.flags);
}

const BrowserCase kBrowserCases[] = {
    {"ChromeDesktop", kChromeDesktop, 1},
    {"ChromeAndroid",
     "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.6099.144 Mobile "
     "Safari/537.36",
     1},
    {"ChromeIos",
     "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "CriOS/120.0.6099.119 Mobile/15E148 Safari/604.1",
     1},
    {"EdgeDesktop", std::string(kChromeDesktop) + " Edg/120.0.0.0", 2},
    {"EdgeAndroid",
     "Mozilla/5.0 (Linux; Android 10; HD1913) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.6099.144 Mobile "
     "Safari/537.36 EdgA/120.0.2210.126",
     2},
    {"EdgeIos",
     "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
     "EdgiOS/120.2210.126 Mobile/15E148 Safari/605.1.15",
     2},
    {"EdgeLegacy",
     "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/70.0.3538.102 "
     "Safari/537.36 Edge/18.19582",
     2},
    {"FirefoxLinux", "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", 3},
    {"FirefoxShort", "Mozilla/5.0 (X11; Linux x86_64) Firefox/121.0", 3},
    {"FirefoxIos",
     "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) FxiOS/121.0 "
     "Mobile/15E148 Safari/605.1.15",
     3},
    {"Opera", std::string(kChromeDesktop) + " OPR/106.0.0.0", 4},
    {"FirstMatchToEndWins", "Mozilla/5.0 Firefox/99.0 OPR/1.0", 3},
    {"Safari",
     "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 "
     "Safari/605.1.15",
     0},
    {"Curl", "curl/8.4.0", 0},
    {"TokenAtTheStart", "Chrome/120.0 Safari/537.36", 0},
    {"ChromeNotLast", std::string(kChromeDesktop) + " Extra/1", 0},
    {"LowerCaseToken", "Mozilla/5.0 (X11) firefox/121.0", 0},
    {"NoUserAgent", "unk", 0},
};
// GoogleTest requires these names to be unique and made of letters, digits and underscores, so a
// new case must not have spaces or dots in its name.
INSTANTIATE_TEST_SUITE_P(UserAgents, BrowserTest, ::testing::ValuesIn(kBrowserCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Borrows the scanner and scratch for tests without a parameter. GetParam must not be called in
// them, because TEST_F supplies none.
class BrowserRuleTest : public BrowserTest {};

TEST_F(BrowserRuleTest, BrowserOnceSetIsKept) {
    ClassificationResult result;
    result.SetClientApplication(1);
    // SetClientApplication may leave its own mark, so the flags are cleared to make sure that a
    // flag seen later comes from DetectBrowser.
    result.flags = 0;
    DetectBrowser(scanner_, "Mozilla/5.0 (X11) Firefox/121.0", scratch_, result, nullptr, "http1");
    EXPECT_EQ(1u, result.client_application.value());
    EXPECT_EQ(0u, result.flags);
}

// The value 0 means scanned but unknown, and unlike 1 to 4 it does not stop later scans. The three
// agents trace it: none to 0, 0 to 0 without a flag, then 0 to 3 with the flag set again.
TEST_F(BrowserRuleTest, UnknownClientIsScannedAgain) {
    ClassificationResult result;
    DetectBrowser(scanner_, "curl/8.4.0", scratch_, result, nullptr, "http1");
    EXPECT_EQ(0u, result.client_application.value());
    result.flags = 0;
    DetectBrowser(scanner_, "wget/1.21", scratch_, result, nullptr, "http1");
    EXPECT_EQ(0u, result.flags);  // 0 stays 0 without a change
    DetectBrowser(scanner_, "Mozilla/5.0 (X11) Firefox/121.0", scratch_, result, nullptr, "http1");
    EXPECT_EQ(3u, result.client_application.value());
    EXPECT_EQ(ClassificationResult::kClientAppsChanged, result.flags);
}

TEST_F(BrowserRuleTest, EmptyValueIsIgnored) {
    ClassificationResult result;
    DetectBrowser(scanner_, "", scratch_, result, nullptr, "http1");
    EXPECT_FALSE(result.client_application.has_value());
}

TEST_F(BrowserRuleTest, MessagesNameTheDissectorAndEscapeTheValue) {
    auto logger = std::make_shared<CapturingLogger>(1);
    const utils::LoggerPtr shared = logger;
    ClassificationResult result;
    // Position 11 is just behind "Mozilla/5.0", so the agent still matches as Chrome. The escape
    // byte must reach the log as the four characters \x1b, while the braces must come out
    // unchanged and not be taken for a format placeholder.
    const std::string agent = std::string(kChromeDesktop).insert(11, "\x1b[2J{}");
    DetectBrowser(scanner_, agent, scratch_, result, shared, "http2");
    EXPECT_TRUE(logger->Has(1, "http2 dissector detected browser Chrome."));
    const std::string expected = "http2 dissector extracted user agent '" +
                                 std::string(kChromeDesktop).insert(11, "\\x1b[2J{}") + "'.";
    EXPECT_TRUE(logger->Has(1, expected));
}

TEST_F(BrowserRuleTest, ScanFailureIsLoggedAndLeavesNoBrowser) {
    auto logger = std::make_shared<CapturingLogger>(1);
    const utils::LoggerPtr shared = logger;
    Scratch empty;  // no Hyperscan scratch: the scan cannot run
    ClassificationResult result;
    // The same agent gives 1 with a prepared scratch. A scan that fails is therefore recorded as
    // unknown, not left without a value, and the log line is what tells the two apart.
    DetectBrowser(scanner_, kChromeDesktop, empty, result, shared, "http1");
    EXPECT_EQ(0u, result.client_application.value());
    EXPECT_TRUE(logger->Has(4, std::string("http1 dissector failed to scan user agent by hyperscan. User agent: '") +
                                   kChromeDesktop + "'."));
}

TEST(BrowserIdTest, Names) {
    EXPECT_EQ("Chrome", BrowserIdName(BrowserId::Chrome));
    EXPECT_EQ("Edge", BrowserIdName(BrowserId::Edge));
    EXPECT_EQ("Firefox", BrowserIdName(BrowserId::Firefox));
    EXPECT_EQ("Opera", BrowserIdName(BrowserId::Opera));
    // 9 is none of the four enumerators above, so this covers the fallback for ids without a name.
    EXPECT_EQ("", BrowserIdName(static_cast<BrowserId>(9)));
}

}  // namespace
}  // namespace qarvo3::http
