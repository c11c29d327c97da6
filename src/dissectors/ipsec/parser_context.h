#pragma once

namespace qarvo3::ipsec {

// Per-flow state of the ipsec dissector (not built yet: holds nothing).
struct ParserContext {};

}  // namespace qarvo3::ipsec
