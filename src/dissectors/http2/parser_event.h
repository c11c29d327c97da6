#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dissectors/http2/parser_context.h"
#include "dissectors/http_common/parser_event.h"

namespace qarvo3::http2 {

// The HTTP adapter stream by stream: the events belong to the stream whose frame started last.
class HttpParserEvent final : public http::ParserEventAdapter<HttpParserEvent, ParserContext> {
public:
    static constexpr std::string_view kDissectorWord = "http2";

    using ParserEventAdapter::ParserEventAdapter;

    void OnHttpRequestStartEvent(parsers::HttpTransactionId id, std::size_t offset) override;
    void OnHttpResponseStartEvent(parsers::HttpTransactionId id, std::size_t offset) override;

private:
    friend ParserEventAdapter;
    RequestContext& Current() { return context_.requests[currentStream_]; }
    std::optional<std::uint32_t> Stream() const noexcept { return currentStream_; }
    static void OnRequestLine() noexcept {}
    void ReleaseCompleted();

    std::uint32_t currentStream_ = 0;
};

}  // namespace qarvo3::http2
