#pragma once

namespace qarvo3::tls {

// Per-flow state of the tls dissector (not built yet: holds nothing).
struct ParserContext {};

}  // namespace qarvo3::tls
