#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/container/flat_map.hpp>

#include "http_parsers/src/http2_frame_parser.h"
#include "http_parsers/src/http_buffer_holder.h"

namespace qarvo3::http2 {

// What the dissector knows of one request stream. The views point into texts the parser saved
// under the stream's id; the entry is removed before those texts are released.
struct RequestContext {
    std::string_view uri;
    std::string_view host;
    std::string_view referer;
};

// Per-flow state of the http2 dissector.
struct ParserContext {
    std::unique_ptr<parsers::Http2Parser> parser;
    // On the heap: every flow record has room for the largest dissector state, so it stays small.
    std::unique_ptr<parsers::HttpBufferHolder> buffers = std::make_unique<parsers::HttpBufferHolder>();
    boost::container::flat_map<std::uint32_t, RequestContext> requests;
    std::uint32_t bytesSeen = 0;
    std::uint16_t streamCount = 0;
    bool protocolReported = false;
};

// Drops what the dissector keeps of every stream the parser lists as completed, then the texts
// the parser saved for them.
inline void ReleaseCompletedStreams(ParserContext& context) {
    for (const parsers::CompletedTransaction& done : context.parser->GetCompletedTransactions()) {
        context.requests.erase(done.id);
        context.buffers->Release(done.id);
    }
    context.parser->ReleaseTransactions();
}

}  // namespace qarvo3::http2
