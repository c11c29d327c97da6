#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dissectors/dissect_utils/line_dissector.h"
#include "dissectors/ftp/parser_context.h"

namespace qarvo3::ftp {

struct Config {
    std::uint64_t max_line_length = 512;  // "ftp_max_line_length"; below 16 is refused
    std::uint8_t max_packets_to_scan = 8;  // "ftp_max_number_of_packets_to_scan"; 0 is refused
    std::uint8_t max_client_errors_retries = 10;  // "ftp_max_number_of_client_errors_retries"; 0 is refused
};

// The line rules of FTP.
struct Rules : dissect_utils::CommandReplyRules {
    using State = SeekState;
    using Config = ftp::Config;
    static constexpr SeekState kAfterNulToken = SeekState::LF;
    static constexpr std::uint64_t kScanLimit = 512;
    static constexpr std::optional<std::uint64_t> kShortestLine = 16;
    static dissect_utils::LineTables Tables();
};

// Recognises an FTP control connection: a client line that begins with an FTP command, and a
// server reply to it that begins with a reply code (a multi-line reply included).
class Dissector : public dissect_utils::LineDissector<protocols::kFtp, ParserContext, Rules> {
public:
    using LineDissector::LineDissector;
};

}  // namespace qarvo3::ftp
