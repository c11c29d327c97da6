#pragma once

namespace qarvo3::pop3 {

// Per-flow state of the pop3 dissector (not built yet: holds nothing).
struct ParserContext {};

}  // namespace qarvo3::pop3
