#include "dissectors/http1/parser_event.h"

#include "dissectors/http_common/browser_detector.h"
#include "dissectors/http_common/service_classifier.h"
#include "foundation/log_text.h"

namespace qarvo3::http1 {

namespace {
constexpr std::string_view kDissectorWord = "http1";
}  // namespace

void HttpParserEvent::OnHttpRequestStartEvent(parsers::HttpTransactionId id, std::size_t) {
    // The start event repeats for every chunk that continues a request; only a new request
    // forgets what the previous one said, so a pipelined request never borrows its host.
    if (context_.request == id) return;
    context_.request = id;
    context_.uri = {};
    context_.host = {};
    context_.referer = {};
}

void HttpParserEvent::OnHttpRequestLineEvent(std::string_view, std::string_view, std::string_view normalizedUri,
                                             std::string_view) {
    QARVO_LOG(GetLogger(), 1u, "http1 dissector extracted uri '{}'.", qarvo3::LogUri{normalizedUri});
    context_.uri = normalizedUri;
    context_.requestLineSeen = true;
    ClassifyHttpByCasb();
}

void HttpParserEvent::OnHttpHostnameEvent(std::string_view, std::string_view normalizedHost) {
    QARVO_LOG(GetLogger(), 1u, "http1 dissector extracted hostname '{}'.", qarvo3::LogText{normalizedHost});
    context_.host = normalizedHost;
    ClassifyHttpByCasb();
}

void HttpParserEvent::OnHttpRefererEvent(std::string_view referer) {
    QARVO_LOG(GetLogger(), 1u, "http1 dissector extracted referer '{}'.", qarvo3::LogUri{referer});
    context_.referer = referer;
    ClassifyHttpByCasb();
}

void HttpParserEvent::OnHttpUserAgentEvent(std::string_view userAgent) {
    http::DetectBrowser(browserScanner_, userAgent, scratch_, result_, GetLogger(), kDissectorWord);
}

void HttpParserEvent::ClassifyHttpByCasb() const {
    http::ClassifyRequest(casbClassifier_, {context_.uri, context_.host, context_.referer}, scratch_, result_,
                          GetLogger(), kDissectorWord);
}

}  // namespace qarvo3::http1
