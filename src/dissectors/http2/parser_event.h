#pragma once

#include <cstdint>
#include <string_view>

#include "classifier/classification_result.h"
#include "dissectors/http2/parser_context.h"
#include "foundation/logger.h"
#include "http_parsers/src/http_parser.h"
#include "hyperscan/hyperscan.h"
#include "services/casb_classifier.h"

namespace qarvo3::http2 {

// Turns what the parser reports during one Dissect call into the flow's classification, stream
// by stream. Lives on the stack for that call only and owns nothing.
class HttpParserEvent final : public parsers::HttpParserEventBase, private utils::LoggerProviderRef {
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
    void OnHttpResponseStartEvent(parsers::HttpTransactionId id, std::size_t offset) override;
    void OnHttpRequestLineEvent(std::string_view method, std::string_view uri, std::string_view normalizedUri,
                                std::string_view protocol) override;
    void OnHttpHostnameEvent(std::string_view host, std::string_view normalizedHost) override;
    void OnHttpRefererEvent(std::string_view referer) override;
    void OnHttpUserAgentEvent(std::string_view userAgent) override;

private:
    void ReleaseCompleted();
    RequestContext& Current();
    // Asks the cloud-service classifier about one stream once its URI and host are known.
    void ClassifyHttpByCasb(const RequestContext& request) const;

    const HyperscanScanner& browserScanner_;
    const CasbClassifier& casbClassifier_;
    ParserContext& context_;
    ClassificationResult& result_;
    Scratch& scratch_;
    std::uint32_t currentStream_ = 0;
};

}  // namespace qarvo3::http2
