#include "services/casb_classifier.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/capturing_logger.h"

namespace qarvo3 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the host's matcher was given, and what it answers.
struct FakeMatcher {
    int answer = -6;
    std::uint32_t service = 0;

    int calls = 0;
    std::string url;
    std::optional<std::string> domain;  // nullopt: a null domain pointer

    static int Match(const char* url, std::uint32_t url_len, const char* domain, std::uint32_t domain_len,
                     std::uint32_t* service_id, void* user_data) {
        auto& self = *static_cast<FakeMatcher*>(user_data);
        ++self.calls;
        self.url.assign(url == nullptr ? "" : url, url_len);
        self.domain = domain == nullptr ? std::nullopt : std::optional<std::string>(std::string(domain, domain_len));
        if (domain == nullptr && domain_len != 0) self.domain = "<null with length>";
        if (self.answer == 0) *service_id = self.service;
        return self.answer;
    }
};

class CasbFixture : public ::testing::Test {
protected:
    FakeMatcher matcher_;
    std::shared_ptr<testing::CapturingLogger> logger_ = std::make_shared<testing::CapturingLogger>();
    CasbClassifier classifier_{&FakeMatcher::Match, &matcher_, logger_};
    std::string buffer_;
    ServiceId id_ = 0;
};

// --- Address composition -------------------------------------------------------------------------

struct AddressCase {
    std::string_view name;
    std::string_view url;
    std::string_view host;
    std::string_view address;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name << " [" << c.url << "] [" << c.host << "]"; }

class AddressTest : public CasbFixture, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressTest, MatchesTheAbsoluteAddress) {
    const AddressCase& c = GetParam();
    buffer_ = "left over from the last packet";
    classifier_.ClassifyHttp(c.url, c.host, "", id_, buffer_);
    EXPECT_EQ(1, matcher_.calls);
    EXPECT_EQ(c.address, matcher_.url);
}

const AddressCase kAddressCases[] = {
    {"PathGetsSchemeAndHost", "/index.html?q=1", "example.com", "http://example.com/index.html?q=1"},
    {"RootPath", "/", "example.com:8080", "http://example.com:8080/"},
    {"PathWithoutHost", "/a", "", "http:///a"},
    {"AbsoluteUrlUnchanged", "https://files.example.org/x", "other.example", "https://files.example.org/x"},
    {"SchemelessUrlUnchanged", "example.org/x", "other.example", "example.org/x"},
    {"EmptyUrlStaysEmpty", "", "example.com", ""},
};

INSTANTIATE_TEST_SUITE_P(Casb, AddressTest, ::testing::ValuesIn(kAddressCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Referer domain ------------------------------------------------------------------------------

struct DomainCase {
    std::string_view name;
    std::string_view referer;
    std::string_view domain;
};

void PrintTo(const DomainCase& c, std::ostream* os) { *os << c.name << " [" << c.referer << "]"; }

class RefererDomainTest : public CasbFixture, public ::testing::WithParamInterface<DomainCase> {};

TEST_P(RefererDomainTest, KeepsOnlyTheHost) {
    const DomainCase& c = GetParam();
    EXPECT_EQ(c.domain, CasbClassifier::RefererDomain(c.referer));
}

TEST_P(RefererDomainTest, ReachesTheMatcherBesideTheAddress) {
    const DomainCase& c = GetParam();
    classifier_.ClassifyHttp("/", "h", c.referer, id_, buffer_);
    ASSERT_TRUE(matcher_.domain.has_value());
    EXPECT_EQ(c.domain, *matcher_.domain);
}

const DomainCase kDomainCases[] = {
    {"Empty", "", ""},
    {"SchemeHostPortPath", "https://www.example.com:8443/a/b", "www.example.com"},
    {"HostAndPath", "www.example.com/a", "www.example.com"},
    {"SchemeOnly", "https://", ""},
    {"BareHost", "example.com", "example.com"},
    {"HostAndPort", "example.com:80", "example.com"},
    {"QueryRightAfterHost", "https://example.com?x=1", "example.com"},
    {"FragmentRightAfterHost", "https://example.com#top", "example.com"},
    {"UserInfo", "https://user:pw@host/", "host"},
    {"UrlInTheQueryOfAHostWithoutScheme", "x/y?u=http://evil.test", "x"},
    {"UrlInTheQueryOfAUrl", "https://host/?u=http://evil.test", "host"},
    {"UserInfoAndPort", "https://user@host:8080/p", "host"},
    {"AtSignInUserInfo", "https://a@b@host/", "host"},
    {"AtSignInPathIsNoUserInfo", "https://host/path@other", "host"},
    {"AtSignInQueryIsNoUserInfo", "https://host?mail=a@b", "host"},
    {"Ipv6Literal", "http://[::1]/", "[::1]"},
    {"Ipv6LiteralWithPort", "http://[2001:db8::7]:8080/x", "[2001:db8::7]"},
    {"Ipv6LiteralAfterUserInfo", "http://u:p@[fe80::1]:1/", "[fe80::1]"},
    {"UnclosedIpv6LiteralKeptWhole", "http://[::1/", "[::1"},
    {"FirstSchemeSeparatorOnly", "https://host/redirect?to=http://other", "host"},
    {"EmptyAuthority", "file:///etc/x", ""},
};

INSTANTIATE_TEST_SUITE_P(Casb, RefererDomainTest, ::testing::ValuesIn(kDomainCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Matcher answers ------------------------------------------------------------------------------

enum class Question { Http, Referer, Sni };

struct AnswerCase {
    std::string_view name;
    Question question;
    int answer;
    Result result;
    std::string_view message;  // empty: nothing logged
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class MatcherAnswerTest : public CasbFixture, public ::testing::WithParamInterface<AnswerCase> {
protected:
    Result Ask(Question question) {
        switch (question) {
            case Question::Http:
                return classifier_.ClassifyHttp("/login?token=secret", "example.com", "https://ref.example/?k=v",
                                                id_, buffer_);
            case Question::Referer:
                return classifier_.ClassifyUrl(HttpReferer{}, "https://ref.example/p?session=abc", id_);
            case Question::Sni:
                return classifier_.ClassifyUrl(TlsSni{}, "mail.example.com", id_);
        }
        return Result::InvalidParameter;
    }
};

TEST_P(MatcherAnswerTest, BecomesTheResultAndErrorsAreLogged) {
    const AnswerCase& c = GetParam();
    matcher_.answer = c.answer;
    matcher_.service = 77;
    id_ = 5;
    EXPECT_EQ(c.result, Ask(c.question));
    EXPECT_EQ(c.result == Result::Success ? 77u : 5u, id_);
    if (c.message.empty()) {
        EXPECT_THAT(logger_->Records(), IsEmpty());
    } else {
        EXPECT_THAT(logger_->Messages(), ElementsAre(c.message));
        EXPECT_TRUE(logger_->Has(4, c.message));
    }
}

const AnswerCase kAnswerCases[] = {
    {"HttpFound", Question::Http, 0, Result::Success, ""},
    {"HttpNoService", Question::Http, -6, Result::NotFound, ""},
    {"HttpError", Question::Http, -1, Result::Failed,
     "Failed to classify HTTP Url[http://example.com/login] and RefererDomain[ref.example] by CASB (error [-1])."},
    {"HttpPositiveError", Question::Http, 3, Result::Failed,
     "Failed to classify HTTP Url[http://example.com/login] and RefererDomain[ref.example] by CASB (error [3])."},
    {"RefererFound", Question::Referer, 0, Result::Success, ""},
    {"RefererNoService", Question::Referer, -6, Result::NotFound, ""},
    {"RefererError", Question::Referer, -2, Result::Failed,
     "Failed to classify Referer [https://ref.example/p] by CASB (error [-2])."},
    {"SniFound", Question::Sni, 0, Result::Success, ""},
    {"SniNoService", Question::Sni, -6, Result::NotFound, ""},
    {"SniError", Question::Sni, -7, Result::Failed, "Failed to classify Sni [mail.example.com] by CASB (error [-7])."},
};

INSTANTIATE_TEST_SUITE_P(Casb, MatcherAnswerTest, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CasbFixture, SingleTextQuestionsPassTheTextWithoutDomain) {
    classifier_.ClassifyUrl(HttpReferer{}, "https://ref.example/p?x", id_);
    EXPECT_EQ("https://ref.example/p?x", matcher_.url);
    EXPECT_EQ(std::nullopt, matcher_.domain);

    classifier_.ClassifyUrl(TlsSni{}, "sni.example", id_);
    EXPECT_EQ("sni.example", matcher_.url);
    EXPECT_EQ(std::nullopt, matcher_.domain);
    EXPECT_EQ(2, matcher_.calls);
}

TEST_F(CasbFixture, MatcherSeesTheWholeQueryOnlyTheLogIsCut) {
    matcher_.answer = -1;
    classifier_.ClassifyHttp("https://a.example/x?token=1", "", "", id_, buffer_);
    EXPECT_EQ("https://a.example/x?token=1", matcher_.url);
    EXPECT_TRUE(logger_->Has(4, "Failed to classify HTTP Url[https://a.example/x] and RefererDomain[] by CASB "
                                "(error [-1])."));
}

TEST_F(CasbFixture, LoggedAddressesCarryNoPasswordAndNoControlBytes) {
    matcher_.answer = -1;
    classifier_.ClassifyHttp("https://user:secret@a.example/x", "", "", id_, buffer_);
    EXPECT_EQ("https://user:secret@a.example/x", matcher_.url);
    EXPECT_TRUE(logger_->Has(4, "Failed to classify HTTP Url[https://a.example/x] and RefererDomain[] by CASB "
                                "(error [-1])."));
    classifier_.ClassifyUrl(TlsSni{}, "evil\n.example", id_);
    EXPECT_TRUE(logger_->Has(4, "Failed to classify Sni [evil\\x0a.example] by CASB (error [-1])."));
}

TEST_F(CasbFixture, ReassignmentSwitchesToTheNewMatcher) {
    FakeMatcher second;
    second.answer = 0;
    second.service = 9;
    classifier_ = CasbClassifier(&FakeMatcher::Match, &second, logger_);
    EXPECT_EQ(Result::Success, classifier_.ClassifyUrl(TlsSni{}, "x", id_));
    EXPECT_EQ(9u, id_);
    EXPECT_EQ(0, matcher_.calls);
}

}  // namespace
}  // namespace qarvo3
