#pragma once

namespace qarvo3::http2 {

// Per-flow state of the http2 dissector (not built yet: holds nothing).
struct ParserContext {};

}  // namespace qarvo3::http2
