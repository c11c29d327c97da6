#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dissectors/dissect_utils/line_dissector.h"
#include "dissectors/pop3/parser_context.h"

namespace qarvo3::pop3 {

struct Config {
    std::uint64_t max_line_length = 512;  // fixed
    std::uint8_t max_packets_to_scan = 8;  // "pop3_max_number_of_packets_to_scan"; 0 is refused
};

// The line rules of POP3.
struct Rules : dissect_utils::SessionRules {
    using State = SeekState;
    using Config = pop3::Config;
    static constexpr bool kTagged = false;
    static constexpr SeekState kAfterNulToken = SeekState::LF;
    static constexpr std::uint64_t kScanLimit = 512;
    static constexpr std::optional<std::uint64_t> kShortestLine = std::nullopt;  // the line length has no key
    static dissect_utils::LineTables Tables();
    // After a client error only the server's error answer may follow.
    static bool AcceptsReply(std::string_view token, bool error) noexcept { return !error || token == "-ERR"; }
};

// Recognises POP3 from one complete client line that begins with a command and one complete
// server line that begins with +OK or -ERR, in either order.
class Dissector : public dissect_utils::LineDissector<protocols::kPop3, ParserContext, Rules> {
public:
    using LineDissector::LineDissector;
};

}  // namespace qarvo3::pop3
