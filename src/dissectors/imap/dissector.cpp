#include "dissectors/imap/dissector.h"

#include <array>
#include <utility>

namespace qarvo3::imap {
namespace {

using dissect_utils::LongestToken;

constexpr std::array<std::string_view, 42> kCommands = {
    "CAPABILITY", "NOOP",     "LOGOUT",   "STARTTLS",  "AUTHENTICATE", "LOGIN",      "SELECT",
    "EXAMINE",    "CREATE",   "DELETE",   "RENAME",    "SUBSCRIBE",    "UNSUBSCRIBE", "LIST",
    "LSUB",       "STATUS",   "APPEND",   "CHECK",     "CLOSE",        "EXPUNGE",    "SEARCH",
    "FETCH",      "STORE",    "COPY",     "UID",       "ID",           "ENABLE",     "IDLE",
    "MOVE",       "UNSELECT", "GETQUOTA", "SETQUOTA",  "GETACL",       "SETACL",     "DELETEACL",
    "LISTRIGHTS", "MYRIGHTS", "NAMESPACE", "COMPRESS", "SORT",         "THREAD",     "ESEARCH"};

constexpr std::array<std::string_view, 5> kStatusWords = {"OK", "NO", "BAD", "BYE", "PREAUTH"};

// The untagged status words a server greets with: what the prefilter looks for.
constexpr std::array<std::string_view, 3> kGreetingWords = {"OK", "PREAUTH", "BYE"};

static_assert(LongestToken(kCommands) == 12 && LongestToken(kStatusWords) == 7);
static_assert(LongestToken(kCommands) <= LineSide<SeekState>::kTokenCapacity);
static_assert(sizeof(ParserContext) < 64, "a line dissector keeps under 64 bytes per flow");

Signature MakeSignature() {
    return Signature{
        {143, 993},
        {dissect_utils::LeadingTokenPattern("^(?i)\\*[ ]", kGreetingWords, "(\\r|[ ])", net::Direction::Response)}};
}

}  // namespace

Dissector::Dissector(Config config, utils::LoggerPtr logger)
    : LineDissector(MakeSignature(), std::move(logger), config, kCommands, kStatusWords, 1) {
    LogCreated();
}

Dissector::Dissector(const IDissectorParametersProvider& provider) : Dissector(Config{}, provider.GetLogger()) {}

}  // namespace qarvo3::imap
