#include "dissectors/http1/parser_event.h"

namespace qarvo3::http1 {

void HttpParserEvent::OnHttpRequestStartEvent(parsers::HttpTransactionId id, std::size_t) {
    // The start event repeats for every chunk that continues a request; only a new request
    // forgets what the previous one said, so a pipelined request never borrows its host.
    if (context_.request == id) return;
    context_.request = id;
    context_.uri = {};
    context_.host = {};
    context_.referer = {};
}

}  // namespace qarvo3::http1
