#include "dissectors/http2/parser_event.h"

#include "dissectors/http_common/browser_detector.h"
#include "dissectors/http_common/service_classifier.h"
#include "foundation/log_text.h"

namespace qarvo3::http2 {

namespace {
constexpr std::string_view kDissectorWord = "http2";
}  // namespace

// A frame starts: the streams that earlier frames of this payload completed give their texts
// back now, so that a payload of many short streams holds few at once.
void HttpParserEvent::ReleaseCompleted() {
    if (!context_.parser->GetCompletedTransactions().empty()) ReleaseCompletedStreams(context_);
}

void HttpParserEvent::OnHttpRequestStartEvent(parsers::HttpTransactionId id, std::size_t) {
    ReleaseCompleted();
    // Every client frame starts an event; only a stream not seen yet is counted.
    if (context_.requests.try_emplace(id).second && context_.streamCount < UINT16_MAX) ++context_.streamCount;
    currentStream_ = id;
}

void HttpParserEvent::OnHttpResponseStartEvent(parsers::HttpTransactionId id, std::size_t) {
    ReleaseCompleted();
    currentStream_ = id;
}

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
    http::DetectBrowser(browserScanner_, userAgent, scratch_, result_, GetLogger(), kDissectorWord, currentStream_);
}

void HttpParserEvent::ClassifyHttpByCasb(const RequestContext& request) const {
    http::ClassifyRequest(casbClassifier_, {request.uri, request.host, request.referer}, scratch_, result_,
                          GetLogger(), kDissectorWord);
}

}  // namespace qarvo3::http2
