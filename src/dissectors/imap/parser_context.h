#pragma once

namespace qarvo3::imap {

// Per-flow state of the imap dissector (not built yet: holds nothing).
struct ParserContext {};

}  // namespace qarvo3::imap
