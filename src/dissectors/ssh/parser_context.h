#pragma once

namespace qarvo3::ssh {

// Per-flow state of the ssh dissector (not built yet: holds nothing).
struct ParserContext {};

}  // namespace qarvo3::ssh
