#pragma once

#include <cstdint>

namespace qarvo3::smb {

// Where one direction's check of its first message header stands.
enum class SeekState : std::uint8_t {
    LeadingByte = 0,        // the session message type, 0x00
    SmbLength = 1,          // the three length bytes, not checked
    ProtocolIdByte = 2,     // 0xFF (SMB1) or 0xFE (SMB2 and later)
    ProtocolSignature = 3,  // "SMB"
    Done = 4,
};

struct SideState {
    static constexpr std::uint64_t kSignatureLength = 3;  // "SMB"
    static constexpr std::uint8_t kLengthBytes = 3;

    std::uint64_t signature_left = kSignatureLength;
    std::uint8_t signature_cursor = 0;  // position in "SMB" of the next byte to match
    std::uint8_t length_left = kLengthBytes;
    SeekState state = SeekState::LeadingByte;
};

// The SMB version of the last header whose protocol identifier was read: 1 or 2, 0 before.
struct ParserAttributes {
    std::uint32_t version = 0;
};

struct ParserContext {
    SideState server;  // payload of the Response direction
    SideState client;  // payload of any other direction
    std::uint8_t packets_seen = 0;
    ParserAttributes attributes;
};

}  // namespace qarvo3::smb
