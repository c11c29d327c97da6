#pragma once

namespace qarvo3::quic {

// Per-flow state of the quic dissector (not built yet: holds nothing).
struct ParserContext {};

}  // namespace qarvo3::quic
