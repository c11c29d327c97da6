#pragma once

namespace qarvo3::ftp {

// Per-flow state of the ftp dissector (not built yet: holds nothing).
struct ParserContext {};

}  // namespace qarvo3::ftp
