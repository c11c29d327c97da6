#pragma once

namespace qarvo3::openvpn {

// Per-flow state of the openvpn dissector (not built yet: holds nothing).
struct ParserContext {};

}  // namespace qarvo3::openvpn
