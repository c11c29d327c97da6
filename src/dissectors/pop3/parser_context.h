#pragma once

#include <cstdint>

#include "dissectors/dissect_utils/line_side.h"

namespace qarvo3::pop3 {

// Where one side stands on its line.
enum class SeekState : std::uint32_t {
    Prefix = 0,  // the command or status indicator
    CR = 1,      // the rest of the line, up to CR (or NUL)
    LF = 2,      // the LF that completes the line
    Done = 3,
    SkipLine = 4,  // the rest of a client line that broke the rules, up to its LF
};

struct ParserContext : LineContext<SeekState> {};

}  // namespace qarvo3::pop3
