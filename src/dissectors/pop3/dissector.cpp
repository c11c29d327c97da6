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
    Signature signature;
    signature.ports = {110, 995};
    // Either side may be seen first, so both directions make POP3 a candidate.
    signature.patterns.push_back(
        dissect_utils::LeadingTokenPattern("^(?i)", kCommands, "(\\r|\\s)", net::Direction::Request));
    signature.patterns.push_back(
        dissect_utils::LeadingTokenPattern("^(?i)", kStatusIndicators, "(\\r|\\s)", net::Direction::Response));
    return signature;
}

}  // namespace

// The line length has no key: it is fixed at construction.
Dissector::Dissector(Config config, utils::LoggerPtr logger)
    : LineDissector(MakeSignature(), std::move(logger), config, kCommands, kStatusIndicators) {
    dissect_utils::AddLineCounts(parameters_, "pop3", config_);
    LogCreated();
}

Dissector::Dissector(const IDissectorParametersProvider& provider) : Dissector(Config{}, provider.GetLogger()) {}

}  // namespace qarvo3::pop3
