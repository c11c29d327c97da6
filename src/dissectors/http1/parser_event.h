#pragma once

#include <cstdint>
#include <string_view>

#include "classifier/classification_result.h"
#include "dissectors/http1/parser_context.h"
#include "http_parsers/src/http_parser.h"
#include "hyperscan/hyperscan.h"
#include "foundation/logger.h"
#include "services/casb_classifier.h"

namespace qarvo3::http1 {

// Turns what the parser reports during one Dissect call into the flow's classification. Lives on
// the stack for that call only and owns nothing.
class HttpParserEvent final : public parsers::IHttpParserEvent, private utils::LoggerProviderRef {
public:
    HttpParserEvent(const utils::LoggerPtr& logger, const HyperscanScanner& browserScanner,
                    const CasbClassifier& casbClassifier, ParserContext& context, ClassificationResult& result,
                    Scratch& scratch) noexcept
        : utils::LoggerProviderRef(logger),
          browserScanner_(browserScanner),
          casbClassifier_(casbClassifier),
          context_(context),
          result_(result),
          scratch_(scratch) {}

    void OnHttpRequestStartEvent(parsers::HttpTransactionId id, std::size_t offset) override;
    void OnHttpRequestLineEvent(std::string_view method, std::string_view uri, std::string_view normalizedUri,
                                std::string_view protocol) override;
    void OnHttpHostnameEvent(std::string_view host, std::string_view normalizedHost) override;
    void OnHttpRefererEvent(std::string_view referer) override;
    void OnHttpUserAgentEvent(std::string_view userAgent) override;
    void OnHttpRequestBodyDataEvent(net::Data body) override;
    void OnHttpResponseBodyDataEvent(net::Data body) override;

    // Accepted and ignored.
    void OnHttpResponseStartEvent(parsers::HttpTransactionId, std::size_t) override {}
    void OnHttpResponseLineEvent(std::string_view, std::string_view, std::string_view) override {}
    void OnHttpRequestHeaderDataEvent(std::string_view) override {}
    void OnHttpResponseHeaderDataEvent(std::string_view) override {}
    void OnHttpCookieEvent(std::string_view) override {}
    void OnHttpSetCookieEvent(std::string_view) override {}
    void OnHttpUriPathEvent(std::string_view) override {}
    void OnHttpRequestHeadersEvent(std::string_view) override {}
    void OnHttpResponseHeadersEvent(std::string_view) override {}
    void OnHttp2FrameTypeEvent(std::uint8_t) override {}
    void OnHttp2ErrorCodeEvent(std::uint32_t) override {}
    void OnHttp2PriorityWeightEvent(std::uint8_t) override {}
    void OnHttp2WindowUpdateEvent(std::uint32_t) override {}
    void OnHttp2HeaderTableSizeEvent(std::uint32_t) override {}
    void OnHttp2SettingEvent(std::uint16_t, std::uint32_t) override {}
    void OnHttpRequestHeaderNamesEvent(std::string_view) override {}
    void OnHttpResponseHeaderNamesEvent(std::string_view) override {}

private:
    // Asks the cloud-service classifier about the current request once URI and host are known.
    void ClassifyHttpByCasb() const;

    const HyperscanScanner& browserScanner_;
    const CasbClassifier& casbClassifier_;
    ParserContext& context_;
    ClassificationResult& result_;
    Scratch& scratch_;
};

}  // namespace qarvo3::http1
