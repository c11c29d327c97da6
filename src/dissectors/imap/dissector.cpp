#include "dissectors/imap/dissector.h"

#include <array>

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

}  // namespace

dissect_utils::LineTables Rules::Tables() {
    return {kCommands, kStatusWords,
            Signature{{143, 993},
                      {dissect_utils::LeadingTokenPattern("^(?i)\\*[ ]", kGreetingWords, "(\\r|[ ])",
                                                          net::Direction::Response)}}};
}

}  // namespace qarvo3::imap
