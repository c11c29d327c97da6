#include "dissectors/http2/parser_event.h"

namespace qarvo3::http2 {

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

}  // namespace qarvo3::http2
