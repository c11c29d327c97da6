#pragma once

namespace qarvo3::wireguard {

// Per-flow state of the wireguard dissector (not built yet: holds nothing).
struct ParserContext {};

}  // namespace qarvo3::wireguard
