#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "classifier/classification_result.h"
#include "dissectors/http2/parser_context.h"
#include "dissectors/http_common/parser_event.h"
#include "foundation/logger.h"
#include "hyperscan/hyperscan.h"
#include "services/casb_classifier.h"

namespace qarvo3::http2 {

// The HTTP adapter stream by stream: the events belong to the stream whose frame started last.
class HttpParserEvent final : public http::ParserEventAdapter<HttpParserEvent> {
public:
    static constexpr std::string_view kDissectorWord = "http2";

    HttpParserEvent(const utils::LoggerPtr& logger, const HyperscanScanner& browserScanner,
                    const CasbClassifier& casbClassifier, ParserContext& context, ClassificationResult& result,
                    Scratch& scratch) noexcept
        : ParserEventAdapter(logger, browserScanner, casbClassifier, result, scratch), context_(context) {}

    void OnHttpRequestStartEvent(parsers::HttpTransactionId id, std::size_t offset) override;
    void OnHttpResponseStartEvent(parsers::HttpTransactionId id, std::size_t offset) override;

private:
    friend ParserEventAdapter;
    RequestContext& Current() { return context_.requests[currentStream_]; }
    std::optional<std::uint32_t> Stream() const noexcept { return currentStream_; }
    static void OnRequestLine() noexcept {}
    void ReleaseCompleted();

    ParserContext& context_;
    std::uint32_t currentStream_ = 0;
};

}  // namespace qarvo3::http2
