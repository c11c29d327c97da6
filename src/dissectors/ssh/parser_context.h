#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qarvo3::ssh {

// Where one direction's scan of its identification line stands.
enum class SeekState : std::uint8_t {
    Prefix = 0,           // matching "SSH-"
    SkipLine = 1,         // a server's text line before its identification line
    SkipLF = 2,           // the line feed after such a line
    SkipAttributes = 3,   // the rest of the line, only checked
    ProtoVersion = 4,     // the fields, kept
    SoftwareVersion = 5,
    Comments = 6,
    LF = 7,               // the line feed that ends the identification line
    Done = 8,
};

// Small fields: the state sits in every flow's inline room for the largest dissector state.
struct SideState {
    static constexpr std::uint8_t kPrefixLength = 4;  // "SSH-"
    static constexpr std::uint8_t kLineBudget = 251;  // 255 bytes less "SSH-"; shared with skipped lines

    std::uint8_t prefix_left = kPrefixLength;
    std::uint8_t prefix_cursor = 0;  // position in "SSH-" of the next byte to match
    std::uint8_t line_budget = kLineBudget;  // never reset
    bool announced_1_99 = false;  // only ever true on the server's side
    SeekState state = SeekState::Prefix;
};

// The three fields of each side's identification line; filled only when they are to be kept.
struct ParserAttributes {
    std::string server_protocol_version;
    std::string server_software_version;
    std::string server_comments;
    std::string client_protocol_version;
    std::string client_software_version;
    std::string client_comments;
};

struct ParserContext {
    SideState server;  // payload of the Response direction
    SideState client;  // payload of any other direction
    std::uint8_t packets_seen = 0;
    // Allocated only when the fields are kept, so that a flow's state stays small.
    std::unique_ptr<ParserAttributes> attributes;
};

}  // namespace qarvo3::ssh
