#pragma once

namespace qarvo3::dns {

// Per-flow state of the dns dissector (not built yet: holds nothing).
struct ParserContext {};

}  // namespace qarvo3::dns
