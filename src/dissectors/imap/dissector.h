#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dissectors/dissect_utils/line_dissector.h"
#include "dissectors/imap/parser_context.h"

namespace qarvo3::imap {

struct Config {
    std::uint64_t max_line_length = 8192;  // "imap_max_line_length"; 0 is refused
    std::uint8_t max_packets_to_scan = 8;  // "imap_max_number_of_packets_to_scan"; 0 is refused
};

// The line rules of IMAP.
struct Rules : dissect_utils::SessionRules {
    using State = SeekState;
    using Config = imap::Config;
    static constexpr bool kTagged = true;
    static constexpr SeekState kAfterNulToken = SeekState::LF;
    static constexpr std::uint64_t kScanLimit = 8192;
    static constexpr std::optional<std::uint64_t> kShortestLine = 1;
    static dissect_utils::LineTables Tables();
    // After a client error only the server's error answer may follow.
    static bool AcceptsReply(std::string_view token, bool error) noexcept { return !error || token == "BAD"; }
};

// Recognises IMAP from one complete client line (a tag and a command) and one complete server
// line (a tag and a status word), in either order.
class Dissector : public dissect_utils::LineDissector<protocols::kImap, ParserContext, Rules> {
public:
    using LineDissector::LineDissector;
};

}  // namespace qarvo3::imap
