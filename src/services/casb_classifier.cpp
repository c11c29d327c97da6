#include "services/casb_classifier.h"

#include <cstdint>
#include <utility>

#include "foundation/log_text.h"

namespace qarvo3 {
namespace {

constexpr int kMatcherFound = 0;
constexpr int kMatcherNoService = -6;
constexpr std::string_view kSchemeEnd = "://";
constexpr std::string_view kRelativeScheme = "http://";

// A query can carry tokens and the authority a password, so logged addresses have neither; their
// bytes come from the network and are escaped.
qarvo3::LogUri Loggable(std::string_view url) noexcept { return {url.substr(0, url.find('?'))}; }

std::uint32_t Length(std::string_view text) noexcept { return static_cast<std::uint32_t>(text.size()); }

// The matcher's answer; any value but these two is an error of the host's.
Result Outcome(int rc) noexcept {
    if (rc == kMatcherFound) return Result::Success;
    if (rc == kMatcherNoService) return Result::NotFound;
    return Result::Failed;
}

}  // namespace

CasbClassifier::CasbClassifier(qarvo_casb_match_callback_t matcher, void* user_data, utils::LoggerPtr logger)
    : utils::LoggerProvider(std::move(logger)), matcher_(matcher), user_data_(user_data) {}

std::string_view CasbClassifier::RefererDomain(std::string_view referer) noexcept {
    // "://" ends a scheme only before any path, query or fragment: a URL inside the query of a
    // referer without scheme does not name its host.
    if (const std::size_t scheme = referer.find(kSchemeEnd);
        scheme != std::string_view::npos && referer.find_first_of("/?#") >= scheme)
        referer.remove_prefix(scheme + kSchemeEnd.size());
    std::string_view authority = referer.substr(0, referer.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        // An IPv6 literal holds colons of its own; the port can only follow the bracket.
        const std::size_t close = authority.find(']');
        return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

Result CasbClassifier::ClassifyHttp(std::string_view url, std::string_view host, std::string_view referer,
                                    ServiceId& id, std::string& buffer) const {
    std::string_view address = url;
    if (url.starts_with('/')) {
        buffer.clear();
        buffer.append(kRelativeScheme).append(host).append(url);
        address = buffer;
    }
    const std::string_view domain = RefererDomain(referer);
    const int rc = matcher_(address.data(), Length(address), domain.data(), Length(domain), &id, user_data_);
    const Result result = Outcome(rc);
    if (result == Result::Failed)
        QARVO_LOG(logger_, 4u, "Failed to classify HTTP Url[{}] and RefererDomain[{}] by CASB (error [{}]).",
                  Loggable(address), qarvo3::LogText{domain}, rc);
    return result;
}

Result CasbClassifier::ClassifyUrl(HttpReferer, std::string_view referer, ServiceId& id) const {
    const int rc = matcher_(referer.data(), Length(referer), nullptr, 0, &id, user_data_);
    const Result result = Outcome(rc);
    if (result == Result::Failed)
        QARVO_LOG(logger_, 4u, "Failed to classify Referer [{}] by CASB (error [{}]).", Loggable(referer), rc);
    return result;
}

Result CasbClassifier::ClassifyUrl(TlsSni, std::string_view server_name, ServiceId& id) const {
    const int rc = matcher_(server_name.data(), Length(server_name), nullptr, 0, &id, user_data_);
    const Result result = Outcome(rc);
    if (result == Result::Failed)
        QARVO_LOG(logger_, 4u, "Failed to classify Sni [{}] by CASB (error [{}]).", qarvo3::LogText{server_name}, rc);
    return result;
}

}  // namespace qarvo3
