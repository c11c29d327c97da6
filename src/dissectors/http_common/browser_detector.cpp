#include "dissectors/http_common/browser_detector.h"

#include <array>
#include <utility>

#include "foundation/enum_names.h"
#include "foundation/log_text.h"
#include "foundation/net.h"

namespace qarvo3::http {

namespace {

struct BrowserPattern {
    BrowserId id;
    const char* expression;
};

// Every expression begins with a space: a browser token opening the value does not count.
constexpr std::array<BrowserPattern, 4> kBrowserPatterns{{
    {BrowserId::Chrome, R"( (Chrome/[\d\.]+( Mobile)?|CriOS/[\d\.]+ Mobile/[\dA-Z]+) Safari/[\d\.]+$)"},
    {BrowserId::Edge, R"( Edg(|A|e|iOS)/[\d\.])"},
    {BrowserId::Firefox, R"( (Firefox|FxiOS)/[\d\.])"},
    {BrowserId::Opera, R"( OPR/[\d\.])"},
}};

// Stops Hyperscan at the first match it delivers.
constexpr int kStopScan = -3;

bool HasBrowser(const ClassificationResult& result) noexcept {
    return result.client_application.has_value() && *result.client_application != 0;
}

struct MatchState {
    ClassificationResult* result;
    const utils::LoggerPtr* logger;
    std::string_view dissector;
};

}  // namespace

std::string_view BrowserIdName(BrowserId id) noexcept {
    static constexpr std::array kNames = {QARVO_ENUM_NAME(BrowserId, Chrome), QARVO_ENUM_NAME(BrowserId, Edge),
                                          QARVO_ENUM_NAME(BrowserId, Firefox), QARVO_ENUM_NAME(BrowserId, Opera)};
    return NameOf(id, kNames);
}

HyperscanScanner CreateBrowserScanner(utils::LoggerPtr logger) {
    HyperscanBuilder builder;
    for (const BrowserPattern& pattern : kBrowserPatterns) {
        HyperscanPattern compiled;
        compiled.expression = pattern.expression;
        compiled.id = static_cast<std::uint32_t>(pattern.id);
        builder.AddPattern(std::move(compiled));
    }
    builder.Build();
    return HyperscanScanner(builder.GetDatabase(), std::move(logger));
}

void DetectBrowser(const HyperscanScanner& scanner, std::string_view userAgent, Scratch& scratch,
                   ClassificationResult& result, const utils::LoggerPtr& logger, std::string_view dissector,
                   std::optional<std::uint32_t> stream) {
    if (userAgent.empty() || HasBrowser(result)) return;
    if (stream) {
        QARVO_LOG(logger, 1u, "{} dissector extracted user agent '{}' from stream {}.", dissector,
                  qarvo3::LogText{userAgent}, *stream);
    } else {
        QARVO_LOG(logger, 1u, "{} dissector extracted user agent '{}'.", dissector, qarvo3::LogText{userAgent});
    }
    MatchState state{&result, &logger, dissector};
    // One pointer of capture: the handler fits std::function's inline room, no allocation.
    HyperscanScanner::Handler handler = [s = &state](std::uint32_t id) {
        QARVO_LOG(*s->logger, 1u, "{} dissector detected browser {}.", s->dissector,
                  BrowserIdName(static_cast<BrowserId>(id)));
        s->result->SetClientApplication(id);
        return kStopScan;
    };
    const net::Data bytes(reinterpret_cast<const std::uint8_t*>(userAgent.data()), userAgent.size());
    if (scanner.Scan(bytes, scratch.hyperscan, handler) != Result::Success) {
        QARVO_LOG(logger, 4u, "{} dissector failed to scan user agent by hyperscan. User agent: '{}'.", dissector,
                  qarvo3::LogText{userAgent});
    }
    if (!result.client_application.has_value()) result.SetClientApplication(0);
}

}  // namespace qarvo3::http
