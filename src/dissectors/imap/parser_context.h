#pragma once

#include <cstdint>

#include "dissectors/dissect_utils/line_side.h"

namespace qarvo3::imap {

// Where one side stands on its line.
enum class SeekState : std::uint32_t {
    Prefix = 0,    // the tag
    Codeword = 1,  // the command or status word
    CR = 2,        // the rest of the line, up to CR (or NUL)
    LF = 3,        // the LF that completes the line
    Done = 4,
    SkipLine = 5,  // the rest of a client line that broke the rules, up to its LF
};

struct ParserContext : LineContext<SeekState> {};

}  // namespace qarvo3::imap
