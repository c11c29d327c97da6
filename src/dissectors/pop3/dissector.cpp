/*
 * Builds the tables the shared line dissector uses for POP3: the client's commands, the server's
 * two status indicators and the signature, whose patterns are made from the same two lists.
 */
#include "dissectors/pop3/dissector.h"

#include <array>

namespace qarvo3::pop3 {
namespace {

using dissect_utils::LongestToken;

constexpr std::array<std::string_view, 15> kCommands = {"USER", "PASS", "QUIT", "STAT", "LIST",
                                                        "RETR", "DELE", "NOOP", "RSET", "TOP",
                                                        "UIDL", "APOP", "AUTH", "STLS", "CAPA"};

constexpr std::array<std::string_view, 2> kStatusIndicators = {"+OK", "-ERR"};

// Both lengths must be exactly 4, as in USER and -ERR, so a five-letter command added above stops
// the build.
static_assert(LongestToken(kCommands) == 4 && LongestToken(kStatusIndicators) == 4);

}  // namespace

dissect_utils::LineTables Rules::Tables() {
    // Either side may be seen first, so both directions make POP3 a candidate.
    return {kCommands, kStatusIndicators,
            Signature{{110, 995},
                      {dissect_utils::LeadingTokenPattern("^(?i)", kCommands, "(\\r|\\s)", net::Direction::Request),
                       dissect_utils::LeadingTokenPattern("^(?i)", kStatusIndicators, "(\\r|\\s)",
                                                          net::Direction::Response)}}};
}

}  // namespace qarvo3::pop3
