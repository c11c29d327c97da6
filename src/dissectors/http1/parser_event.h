#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dissectors/http1/parser_context.h"
#include "dissectors/http_common/parser_event.h"

namespace qarvo3::http1 {

// The HTTP adapter over the flow's one current request: a new request starts with empty texts.
class HttpParserEvent final : public http::ParserEventAdapter<HttpParserEvent, ParserContext> {
public:
    static constexpr std::string_view kDissectorWord = "http1";

    using ParserEventAdapter::ParserEventAdapter;

    void OnHttpRequestStartEvent(parsers::HttpTransactionId id, std::size_t offset) override;

private:
    friend ParserEventAdapter;
    ParserContext& Current() noexcept { return context_; }
    static std::optional<std::uint32_t> Stream() noexcept { return std::nullopt; }
    void OnRequestLine() noexcept { context_.requestLineSeen = true; }
};

}  // namespace qarvo3::http1
