#pragma once

namespace qarvo3::smtp {

// Per-flow state of the smtp dissector (not built yet: holds nothing).
struct ParserContext {};

}  // namespace qarvo3::smtp
