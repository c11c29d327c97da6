/*
 * Supplies the FTP data for the line dissector: the client commands, the reply codes, and a
 * signature of port 21 plus a server-reply pattern. The pattern is built from the same reply-code
 * table that Tables() returns, so a code added there reaches both.
 */
#include "dissectors/ftp/dissector.h"

#include <array>

namespace qarvo3::ftp {
namespace {

using dissect_utils::LongestToken;

// The size is explicit: removing a word without lowering it leaves an empty token at the end.
constexpr std::array<std::string_view, 60> kCommands = {
    "USER", "PASS", "ACCT", "CWD",  "CDUP", "SMNT", "QUIT", "REIN", "PORT",  "PASV",    "TYPE",    "STRU",
    "MODE", "RETR", "STOR", "STOU", "APPE", "ALLO", "REST", "RNFR", "RNTO",  "ABOR",    "DELE",    "RMD",
    "MKD",  "PWD",  "LIST", "NLST", "SITE", "SYST", "STAT", "HELP", "NOOP",  "AUTH",    "ADAT",    "PROT",
    "PBSZ", "CCC",  "MIC",  "CONF", "ENC",  "FEAT", "OPTS", "EPSV", "EPRT",  "LANG",    "UTF8",    "MDTM",
    "SIZE", "MLST", "MLSD", "CLNT", "MFMT", "MFCT", "MFF",  "XSHA1", "XSHA256", "XSHA512", "XMD5", "XCRC"};

constexpr std::array<std::string_view, 64> kReplyCodes = {
    "110", "120", "125", "150", "200", "211", "212", "213", "214", "215", "220", "221", "225",
    "226", "227", "228", "229", "230", "231", "232", "234", "235", "250", "257", "331", "332",
    "334", "335", "350", "421", "425", "426", "430", "431", "434", "450", "451", "452", "453",
    "500", "501", "502", "503", "504", "505", "508", "521", "522", "530", "531", "532", "533",
    "534", "535", "536", "537", "550", "551", "552", "553", "554", "631", "632", "633"};

// XSHA256 and XSHA512 set the 7; a longer word stops the build here.
static_assert(LongestToken(kCommands) == 7 && LongestToken(kReplyCodes) == 3);
static_assert(LongestToken(kCommands) <= LineSide<SeekState>::kTokenCapacity);

}  // namespace

// The code must end at CR, whitespace or a hyphen: "220 ready" fits, "2200" does not.
dissect_utils::LineTables Rules::Tables() {
    // A hyphen after the code begins a multi-line reply, as many servers' greetings do.
    return {kCommands, kReplyCodes,
            Signature{{21},
                      {dissect_utils::LeadingTokenPattern("^(?i)", kReplyCodes, "(\\r|\\s|-)",
                                                          net::Direction::Response)}}};
}

}  // namespace qarvo3::ftp
