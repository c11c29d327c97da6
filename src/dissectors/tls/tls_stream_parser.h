#pragma once

#include <cstdint>
#include <string_view>

#include "dissectors/tls/parser_context.h"
#include "foundation/byte_reader.h"
#include "foundation/logger.h"
#include "foundation/net.h"
#include "foundation/result.h"
#include "stream_parser/basic_stream_parser.h"

namespace qarvo3::tls {

enum class AlertLevel : std::uint8_t { Warning = 1, Fatal = 2 };

// The enumerator's name, or "" for a value without one.
std::string_view StateName(State state) noexcept;
std::string_view AlertLevelName(std::uint8_t level) noexcept;
std::string_view AlertDescriptionName(std::uint8_t description) noexcept;

// Fixed sizes of the record and handshake layers.
inline constexpr std::size_t kRecordHeaderSize = 5;
inline constexpr std::uint32_t kMaxHandshakeRecordLength = 16385;
// Ciphertext records (every record but a handshake record before its side's ChangeCipherSpec)
// may carry 2048 bytes of expansion over the 2^14 plaintext limit.
inline constexpr std::uint32_t kMaxOtherRecordLength = 16384 + 2048;
inline constexpr std::uint32_t kHandshakeHeaderSize = 4;
inline constexpr std::uint32_t kHelloFixedSize = 34;  // version and random
// An encrypted handshake record is told apart from a message header by this many bytes.
inline constexpr std::size_t kEncryptedProbeSize = 16;

// Reads one direction of a TLS connection, payload by payload: checks record headers, skips
// other records by counting, walks handshake messages and takes the server name and the ALPN
// kind out of the hellos. Built on the stack for one payload; the flow's context keeps the rest.
class TlsStreamParser : public stream::BasicStreamParser<TlsStreamParser, MetaData> {
public:
    TlsStreamParser(const utils::LoggerPtr& logger, std::uint64_t buffer_limit, ParserContext& context) noexcept;

    // Success: the payload ended at a record or handshake-message boundary. NeedMoreData: a step
    // waits for bytes. NotFound: not TLS. Malformed: a bad hello or extension. Failed: a step
    // needs more bytes than the buffer limit.
    Result ProcessData(net::Data payload, net::Direction direction);

    void SaveToMetaInfo(MetaData& saved) const noexcept { saved = s_; }
    void LoadFromMetaInfo(const MetaData& saved) noexcept { s_ = saved; }

private:
    Result Step();
    Result CheckRecordLayer();
    Result RecordType();
    void CheckRecordType();
    Result CheckHandshakeLayer();
    Result HandShakeType();
    Result CheckClientServerHello();
    Result SessionIdLength();
    Result SessionId();
    Result GetCipherLength();
    Result CipherSuiteCount();
    Result GetCompressionMethodLength();
    Result ShiftToExtensionLengthOffset();
    Result SearchForExtensions();
    Result ReadExtensionHeader();
    Result ReadExtensionBody();
    Result GetServerName(net::Data body);
    Result GetNegotiatingProtocolNames(net::Data body);
    void DetectAlpnProtocol(bool http1, bool http2);
    Result FinishUnit();

    // Reads within the current message; a field that runs past it is malformed.
    Result EnsureMessageData(std::uint32_t n, dissect_utils::ByteReader& field);
    // Drop up to n bytes at hand, never past the record or the message; answer how many.
    std::size_t ConsumeRecordBytes(std::size_t n) noexcept;
    std::size_t ConsumeMessageBytes(std::size_t n) noexcept;
    // Makes `length` message bytes available, skips them and moves on to `next`.
    Result SkipField(std::uint32_t length, State next);
    // The data ran out inside a unit that is skipped by counting.
    Result WaitInsideUnit();
    bool IsClientHello() const noexcept { return s_.handshake_type == 1; }
    bool AtMessageBoundary() const noexcept {
        return s_.state == State::HandShake && s_.handshake_type == kNoHandshake;
    }
    // This direction has sent ChangeCipherSpec: its handshake records are encrypted.
    bool CipherChanged() const noexcept;
    void MarkCipherChanged() noexcept;
    void ResetRecord() noexcept;
    void ResetMessage() noexcept;

    ParserContext& context_;
    MetaData s_;
    Result last_ = Result::Success;  // result of the last finished record, for a payload ending there
};

}  // namespace qarvo3::tls
