#pragma once

#include <cstdint>

#include "dissectors/dissect_utils/line_side.h"

namespace qarvo3::ftp {

// Where one side stands on its line. The Reply states follow a reply code that ended in a
// hyphen: the continuation lines of a multi-line reply, up to its last line.
enum class SeekState : std::uint32_t {
    Prefix = 0,     // the command or reply code
    CR = 1,         // the rest of the line, up to CR (or NUL)
    LF = 2,         // the LF that completes the line
    Done = 3,
    ReplyText = 4,  // a continuation line, up to its CR (or NUL)
    ReplyLF = 5,    // the LF after it
    ReplyCode = 6,  // the start of the next line: the reply code again, or more text
};

struct ParserContext {
    LineSide<SeekState> server;  // payload of the Response direction
    LineSide<SeekState> client;  // payload of any other direction
    std::uint32_t initial_budget = 0;  // 0 until the flow's first payload
    bool error = false;                // a client error waits for the server's negative reply
    std::uint8_t packets_seen = 0;
    std::uint8_t client_errors = 0;
};

}  // namespace qarvo3::ftp
