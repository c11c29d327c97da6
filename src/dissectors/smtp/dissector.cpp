#include "dissectors/smtp/dissector.h"

#include <array>

namespace qarvo3::smtp {
namespace {

using dissect_utils::LongestToken;

// The service-extension keywords SIZE, BODY, SMTPUTF8, RET, NOTIFY and BY are taken at the start
// of a client line like the commands.
constexpr std::array<std::string_view, 25> kCommands = {
    "HELO", "MAIL", "RCPT",     "DATA", "RSET", "VRFY",     "EXPN", "HELP",   "NOOP", "QUIT", "SEND", "SOML", "SAML",
    "TURN", "EHLO", "AUTH",     "STARTTLS", "BDAT", "SIZE", "BODY", "SMTPUTF8", "RET", "NOTIFY", "BY", "ATRN"};

constexpr std::array<std::string_view, 34> kReplyCodes = {
    "211", "214", "220", "221", "235", "250", "251", "252", "334", "354", "421", "432",
    "450", "451", "452", "454", "455", "500", "501", "502", "503", "504", "521", "530",
    "534", "535", "538", "550", "551", "552", "553", "554", "556", "571"};

static_assert(LongestToken(kCommands) == 8 && LongestToken(kReplyCodes) == 3);
static_assert(LongestToken(kCommands) <= LineSide<SeekState>::kTokenCapacity);

}  // namespace

dissect_utils::LineTables Rules::Tables() {
    // A hyphen after the code begins a multi-line reply, as every answer to EHLO does.
    return {kCommands, kReplyCodes,
            Signature{{25, 587, 465, 2525},
                      {dissect_utils::LeadingTokenPattern("^(?i)", kReplyCodes, "(\\r|\\s|-)",
                                                          net::Direction::Response)}}};
}

}  // namespace qarvo3::smtp
