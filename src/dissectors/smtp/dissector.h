#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dissectors/dissect_utils/line_dissector.h"
#include "dissectors/smtp/parser_context.h"

namespace qarvo3::smtp {

struct Config {
    std::uint64_t max_line_length = 1000;  // "smtp_max_line_length"; 0 is refused
    std::uint8_t max_packets_to_scan = 8;  // "smtp_max_number_of_packets_to_scan"; 0 is refused
    std::uint8_t max_client_errors_retries = 10;  // "smtp_max_number_of_client_errors_retries"; 0 is refused
};

// The line rules of SMTP.
struct Rules : dissect_utils::CommandReplyRules {
    using State = SeekState;
    using Config = smtp::Config;
    static constexpr SeekState kAfterNulToken = SeekState::CR;
    static constexpr std::uint64_t kScanLimit = 1000;
    static constexpr std::optional<std::uint64_t> kShortestLine = 1;
    static dissect_utils::LineTables Tables();
};

// Recognises SMTP: a client line that begins with an SMTP command (or service-extension
// keyword), and a server reply to it that begins with a reply code (a multi-line reply included).
class Dissector : public dissect_utils::LineDissector<protocols::kSmtp, ParserContext, Rules> {
public:
    using LineDissector::LineDissector;
};

}  // namespace qarvo3::smtp
