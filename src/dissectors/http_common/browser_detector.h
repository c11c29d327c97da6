#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "classifier/classification_result.h"
#include "hyperscan/hyperscan.h"
#include "foundation/logger.h"

namespace qarvo3::http {

// Pattern ids and, at the same time, the ids of the built-in browser applications.
enum class BrowserId : std::uint32_t {
    Chrome = 1,
    Edge = 2,
    Firefox = 3,
    Opera = 4,
};

// The enumerator's name, or "" for a value without one.
std::string_view BrowserIdName(BrowserId id) noexcept;

// The compiled browser database; throws BuilderException when it cannot be built.
HyperscanScanner CreateBrowserScanner(utils::LoggerPtr logger);

// The user-agent rule both HTTP dissectors apply: while the flow has no browser yet (client
// application unset or 0), the first browser whose pattern ends first in the value becomes the
// client application; without one it is 0. dissector names the writer in the messages, stream
// the HTTP/2 stream the value came from.
void DetectBrowser(const HyperscanScanner& scanner, std::string_view userAgent, Scratch& scratch,
                   ClassificationResult& result, const utils::LoggerPtr& logger, std::string_view dissector,
                   std::optional<std::uint32_t> stream = std::nullopt);

}  // namespace qarvo3::http
