#pragma once

namespace qarvo3::http1 {

// Per-flow state of the http1 dissector (not built yet: holds nothing).
struct ParserContext {};

}  // namespace qarvo3::http1
