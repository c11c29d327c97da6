// What the HTTP fuzz targets read of a parser's reports: every text an event receives is read
// at once, so a view into freed memory shows under ASan.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "foundation/net.h"
#include "http_parsers/src/http_parser.h"
#include "services/casb_classifier.h"

namespace qarvo_fuzz {

inline volatile std::uint8_t sink;

inline void Touch(std::string_view text) {
    std::uint8_t sum = 0;
    for (const char c : text) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    sink = sum;
}
inline void Touch(net::Data data) { Touch(net::AsText(data)); }

// The host's matcher of the fuzz targets: any URL with "example" in it is service 7.
inline int MatchExample(const char* url, std::uint32_t urlLength, const char*, std::uint32_t, std::uint32_t* id, void*) {
    if (std::string_view(url, urlLength).find("example") == std::string_view::npos) return -6;
    *id = 7;
    return 0;
}

// An HTTP dissector over a cloud-service classifier with the matcher above, built once per target.
template <class Dissector>
struct ClassifyingDissector {
    explicit ClassifyingDissector(std::uint64_t field_size_limit)
        : casb(std::make_shared<qarvo3::CasbClassifier>(&MatchExample, nullptr, nullptr)),
          dissector(field_size_limit, casb, nullptr) {}
    qarvo3::CasbClassifier::Ptr casb;
    Dissector dissector;
};

class TouchingEvent final : public parsers::HttpParserEventBase {
public:
    void OnHttpRequestLineEvent(std::string_view a, std::string_view b, std::string_view c, std::string_view d) override {
        Touch(a), Touch(b), Touch(c), Touch(d);
    }
    void OnHttpResponseLineEvent(std::string_view a, std::string_view b, std::string_view c) override {
        Touch(a), Touch(b), Touch(c);
    }
    void OnHttpRequestHeaderDataEvent(std::string_view a) override { Touch(a); }
    void OnHttpResponseHeaderDataEvent(std::string_view a) override { Touch(a); }
    void OnHttpUserAgentEvent(std::string_view a) override { Touch(a); }
    void OnHttpCookieEvent(std::string_view a) override { Touch(a); }
    void OnHttpSetCookieEvent(std::string_view a) override { Touch(a); }
    void OnHttpHostnameEvent(std::string_view a, std::string_view b) override { Touch(a), Touch(b); }
    void OnHttpUriPathEvent(std::string_view a) override { Touch(a); }
    void OnHttpRefererEvent(std::string_view a) override { Touch(a); }
    void OnHttpRequestHeadersEvent(std::string_view a) override { Touch(a); }
    void OnHttpResponseHeadersEvent(std::string_view a) override { Touch(a); }
    void OnHttpRequestBodyDataEvent(net::Data a) override { Touch(a); }
    void OnHttpResponseBodyDataEvent(net::Data a) override { Touch(a); }
    void OnHttpRequestHeaderNamesEvent(std::string_view a) override { Touch(a); }
    void OnHttpResponseHeaderNamesEvent(std::string_view a) override { Touch(a); }
};

}  // namespace qarvo_fuzz
