#pragma once

namespace qarvo3::smb {

// Per-flow state of the smb dissector (not built yet: holds nothing).
struct ParserContext {};

}  // namespace qarvo3::smb
