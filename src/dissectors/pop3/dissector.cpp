#include "dissectors/pop3/dissector.h"

#include <array>
#include <utility>

namespace qarvo3::pop3 {
namespace {

using dissect_utils::LongestToken;

constexpr std::array<std::string_view, 15> kCommands = {"USER", "PASS", "QUIT", "STAT", "LIST",
                                                        "RETR", "DELE", "NOOP", "RSET", "TOP",
                                                        "UIDL", "APOP", "AUTH", "STLS", "CAPA"};

constexpr std::array<std::string_view, 2> kStatusIndicators = {"+OK", "-ERR"};

static_assert(LongestToken(kCommands) == 4 && LongestToken(kStatusIndicators) == 4);
static_assert(sizeof(ParserContext) < 64, "a line dissector keeps under 64 bytes per flow");

Signature MakeSignature() {
    // Either side may be seen first, so both directions make POP3 a candidate.
    return Signature{
        {110, 995},
        {dissect_utils::LeadingTokenPattern("^(?i)", kCommands, "(\\r|\\s)", net::Direction::Request),
         dissect_utils::LeadingTokenPattern("^(?i)", kStatusIndicators, "(\\r|\\s)", net::Direction::Response)}};
}

}  // namespace

// The line length has no key: it is fixed at construction.
Dissector::Dissector(Config config, utils::LoggerPtr logger)
    : LineDissector(MakeSignature(), std::move(logger), config, kCommands, kStatusIndicators, std::nullopt) {
    LogCreated();
}

Dissector::Dissector(const IDissectorParametersProvider& provider) : Dissector(Config{}, provider.GetLogger()) {}

}  // namespace qarvo3::pop3
