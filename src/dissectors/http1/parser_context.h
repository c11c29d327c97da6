#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "http_parsers/src/http1_parser.h"
#include "http_parsers/src/http_buffer_holder.h"
#include "http_parsers/src/http_parser.h"

namespace qarvo3::http1 {

// A flow's parser and the texts it saves: one allocation per flow instead of two.
struct FlowParser {
    FlowParser(parsers::Http1ParserConfigPtr config, parsers::HttpLimitsConfig limits, utils::LoggerPtr logger)
        : parser(std::move(config), limits, std::move(logger)) {}

    parsers::Http1Parser parser;
    parsers::HttpBufferHolder buffers;
};

// Per-flow state of the http1 dissector. The views point into texts owned by buffers or by the
// parser's current LibHTP transaction; they are emptied before any transaction is released.
struct ParserContext {
    // On the heap: every flow record has room for the largest dissector state, so it stays small.
    std::unique_ptr<FlowParser> parsing;
    std::string_view uri;      // normalized URI of the current request
    std::string_view host;     // normalized host of the current request
    std::string_view referer;  // Referer of the current request
    std::uint32_t bytesSeen = 0;
    bool protocolReported = false;
    bool requestLineSeen = false;  // some request line of the flow parsed
    // The request the views belong to: a new request starts with empty views.
    std::optional<parsers::HttpTransactionId> request;
};

}  // namespace qarvo3::http1
