#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/result.h"
#include "stream_parser/basic_stream_parser.h"

namespace qarvo3::tls {

// Where the record and handshake parser stands. The names appear in log messages.
enum class State : std::uint8_t {
    Start = 0,              // a record header
    RecordType = 1,         // dispatch on the record type; bodies of other records are skipped here
    HandShake = 2,          // a handshake message header
    HandShakeType = 3,      // dispatch on the handshake type; skipped messages are counted off here
    ClientServerHello = 4,  // version and random of a hello
    SessionIdLength = 5,
    SessionId = 6,
    CipherLength = 7,       // cipher-suites length (ClientHello) or the chosen suite (ServerHello)
    CipherSuiteCount = 8,
    CompressionMethod = 9,  // compression-methods length (ClientHello) or the chosen method
    ExtensionFields = 10,   // compression methods and the extensions length
    SearchExtensions = 11,
    Finished = 12,          // end of a handshake message or a record
};

inline constexpr std::uint8_t kNoHandshake = 0xFF;
inline constexpr std::uint8_t kOpaqueHandshake = 0xFD;  // the rest of a record that looks encrypted

enum class PendingExtension : std::uint8_t { None = 0, Alpn = 1, ServerName = 2 };

// The parser's step state, kept per direction between payloads.
//
// The counts that drop together after every field are not neighbours: a pair the compiler reads
// as one word right after writing its halves stalls the load.
struct MetaData {
    std::uint32_t record_remaining = 0;      // bytes of the current record not read yet
    std::uint16_t cipher_suites_length = 0;
    std::uint16_t extension_length = 0;      // bytes of the current extension body not read yet
    std::uint32_t message_remaining = 0;     // bytes of the current handshake message body not read yet
    std::uint32_t handshake_length = 0;
    std::uint32_t extensions_remaining = 0;  // bytes of the extensions block not read yet
    std::uint8_t session_id_length = 0;
    std::uint8_t compression_methods_length = 0;
    std::uint8_t record_type = kNoHandshake;
    std::uint8_t handshake_type = kNoHandshake;
    State state = State::Start;
    bool extension_header_read = false;
    PendingExtension pending_extension = PendingExtension::None;
    bool record_checked = false;  // a non-handshake record's header was judged and logged
    bool record_refused = false;  // ... and refused
    bool message_finished = false;  // a handshake message of the current record was read whole
};

// The TLS dissector's per-flow state.
struct ParserContext {
    // On the heap: every flow record has room for the largest dissector state, so it stays small.
    std::unique_ptr<stream::SavedDirections<MetaData>> saved = std::make_unique<stream::SavedDirections<MetaData>>();
    std::string server_name;                  // of the last server_name extension found
    std::optional<ProtocolId> alpn_protocol;  // 3 (http1) or 4 (http2)
    std::uint32_t bytes_after_detection = 0;
    bool reported = false;
    bool alpn_reported = false;
    // Set per side by its ChangeCipherSpec: that side's later handshake records are encrypted.
    bool request_cipher_changed = false;
    bool response_cipher_changed = false;
};

}  // namespace qarvo3::tls
