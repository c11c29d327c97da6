#include "dissectors/http2/parser_event.h"

#include "dissectors/http_common/browser_detector.h"
#include "foundation/log_text.h"

namespace qarvo3::http2 {

namespace {
constexpr std::string_view kDissectorWord = "http2";
}  // namespace

void HttpParserEvent::OnHttpRequestStartEvent(parsers::HttpTransactionId id, std::size_t) {
    // Every client frame starts an event; only a stream not seen yet is counted.
    if (context_.requests.try_emplace(id).second && context_.streamCount < UINT16_MAX) ++context_.streamCount;
    currentStream_ = id;
}

void HttpParserEvent::OnHttpResponseStartEvent(parsers::HttpTransactionId id, std::size_t) { currentStream_ = id; }

RequestContext& HttpParserEvent::Current() { return context_.requests[currentStream_]; }

void HttpParserEvent::OnHttpRequestLineEvent(std::string_view, std::string_view, std::string_view normalizedUri,
                                             std::string_view) {
    QARVO_LOG(GetLogger(), 1u, "http2 dissector extracted uri '{}' from stream {}.", qarvo3::LogUri{normalizedUri},
              currentStream_);
    RequestContext& request = Current();
    request.uri = normalizedUri;
    ClassifyHttpByCasb(request);
}

void HttpParserEvent::OnHttpHostnameEvent(std::string_view, std::string_view normalizedHost) {
    QARVO_LOG(GetLogger(), 1u, "http2 dissector extracted hostname '{}' from stream {}.",
              qarvo3::LogText{normalizedHost}, currentStream_);
    RequestContext& request = Current();
    request.host = normalizedHost;
    ClassifyHttpByCasb(request);
}

void HttpParserEvent::OnHttpRefererEvent(std::string_view referer) {
    QARVO_LOG(GetLogger(), 1u, "http2 dissector extracted referer '{}' from stream {}.", qarvo3::LogUri{referer},
              currentStream_);
    RequestContext& request = Current();
    request.referer = referer;
    ClassifyHttpByCasb(request);
}

void HttpParserEvent::OnHttpUserAgentEvent(std::string_view userAgent) {
    http::DetectBrowser(browserScanner_, userAgent, scratch_, result_, GetLogger(), kDissectorWord);
}

void HttpParserEvent::ClassifyHttpByCasb(const RequestContext& request) const {
    if (request.uri.empty() || request.host.empty()) return;
    ServiceId id = 0;
    Result answer = casbClassifier_.ClassifyHttp(request.uri, request.host, request.referer, id, scratch_.buffer);
    if (answer == Result::NotFound && !request.referer.empty())
        answer = casbClassifier_.ClassifyUrl(HttpReferer{}, request.referer, id);
    if (answer != Result::Success) return;
    if (!result_.services.empty() && result_.services.front() == id) return;
    QARVO_LOG(GetLogger(), 1u, "http2 dissector detected service with ID {}.", id);
    result_.SetService(id);
}

}  // namespace qarvo3::http2
