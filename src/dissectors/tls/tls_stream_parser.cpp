/*
 * Walks TLS records and their plaintext handshake messages as a state machine whose position, s_,
 * is kept per direction between payloads. ProcessData runs one step after another until the bytes
 * run out or a check fails; a step that needs a whole field moves the counts only after EnsureData
 * has delivered it. A hello is read field by field down to its extensions, and the server name and
 * ALPN protocol found there go into the flow's context. The bytes left in the record, the message
 * and the extension block are counted down together, and FinishUnit leads on to the next message
 * or record header.
 */
#include "dissectors/tls/tls_stream_parser.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "foundation/byte_reader.h"
#include "foundation/enum_names.h"
#include "foundation/log_text.h"
#include "foundation/protocol_table.h"

namespace qarvo3::tls {

namespace {

// The four record types are consecutive, and CheckRecordLayer relies on it by testing only the
// lowest and the highest.
constexpr std::uint8_t kChangeCipherSpec = 20;
constexpr std::uint8_t kAlert = 21;
constexpr std::uint8_t kHandshake = 22;
constexpr std::uint8_t kApplicationData = 23;
constexpr std::uint16_t kMinVersion = 0x0300;
constexpr std::uint16_t kMaxVersion = 0x0304;
constexpr std::uint8_t kClientHello = 1;
constexpr std::uint8_t kServerHello = 2;
constexpr std::uint16_t kServerNameExtension = 0;
constexpr std::uint16_t kAlpnExtension = 16;
constexpr std::uint32_t kExtensionHeaderSize = 4;
constexpr std::uint32_t kExtensionsLengthSize = 2;
// Fixed bytes of a hello around its variable parts: version and random, the session-id length,
// the cipher-suites length (or the chosen suite) and the compression-methods length (or method).
constexpr std::uint32_t kHelloBytesBeforeSessionId = kHelloFixedSize + 1;
constexpr std::uint32_t kHelloBytesWithoutLists = kHelloFixedSize + 1 + 2 + 1;
constexpr std::size_t kServerNameHeaderSize = 5;  // list length, name type, name length
constexpr std::size_t kZeroPrefixSize = 5;

using dissect_utils::ByteReader;

constexpr std::array kStateNames = {
    QARVO_ENUM_NAME(State, Start),           QARVO_ENUM_NAME(State, RecordType),
    QARVO_ENUM_NAME(State, HandShake),       QARVO_ENUM_NAME(State, HandShakeType),
    QARVO_ENUM_NAME(State, ClientServerHello), QARVO_ENUM_NAME(State, SessionIdLength),
    QARVO_ENUM_NAME(State, SessionId),       QARVO_ENUM_NAME(State, CipherLength),
    QARVO_ENUM_NAME(State, CipherSuiteCount), QARVO_ENUM_NAME(State, CompressionMethod),
    QARVO_ENUM_NAME(State, ExtensionFields), QARVO_ENUM_NAME(State, SearchExtensions),
    QARVO_ENUM_NAME(State, Finished)};

constexpr std::array kAlertLevelNames = {QARVO_ENUM_NAME(AlertLevel, Warning), QARVO_ENUM_NAME(AlertLevel, Fatal)};

// The values are the codes sent in the second byte of an alert, so they must not be renumbered.
// The name table below is filled by hand and needs a line for a new entry.
enum class AlertDescription : std::uint8_t {
    CloseNotify = 0, UnexpectedMessage = 10, BadRecordMac = 20, DecryptionFailed = 21, RecordOverflow = 22,
    DecompressionFailure = 30, HandshakeFailure = 40, NoCertificate = 41, BadCertificate = 42,
    UnsupportedCertificate = 43, CertificateRevoked = 44, CertificateExpired = 45, CertificateUnknown = 46,
    IllegalParameter = 47, UnknownCa = 48, AccessDenied = 49, DecodeError = 50, DecryptError = 51,
    TooManyCidsRequested = 52, ExportRestriction = 60, ProtocolVersion = 70, InsufficientSecurity = 71,
    InternalError = 80, InappropriateFallback = 86, UserCancelled = 90, NoRenegotiation = 100,
    MissingExtension = 109, UnsupportedExtension = 110, CertificateUnobtainable = 111, UnrecognizedName = 112,
    BadCertificateStatusResponse = 113, BadCertificateHashValue = 114, UnknownPskIdentity = 115,
    CertificateRequired = 116, NoApplicationProtocol = 120, EchRequired = 121,
};

#define QARVO_ALERT(name) QARVO_ENUM_NAME(AlertDescription, name)
constexpr std::array kAlertDescriptionNames = {
    QARVO_ALERT(CloseNotify), QARVO_ALERT(UnexpectedMessage), QARVO_ALERT(BadRecordMac),
    QARVO_ALERT(DecryptionFailed), QARVO_ALERT(RecordOverflow), QARVO_ALERT(DecompressionFailure),
    QARVO_ALERT(HandshakeFailure), QARVO_ALERT(NoCertificate), QARVO_ALERT(BadCertificate),
    QARVO_ALERT(UnsupportedCertificate), QARVO_ALERT(CertificateRevoked), QARVO_ALERT(CertificateExpired),
    QARVO_ALERT(CertificateUnknown), QARVO_ALERT(IllegalParameter), QARVO_ALERT(UnknownCa),
    QARVO_ALERT(AccessDenied), QARVO_ALERT(DecodeError), QARVO_ALERT(DecryptError),
    QARVO_ALERT(TooManyCidsRequested), QARVO_ALERT(ExportRestriction), QARVO_ALERT(ProtocolVersion),
    QARVO_ALERT(InsufficientSecurity), QARVO_ALERT(InternalError), QARVO_ALERT(InappropriateFallback),
    QARVO_ALERT(UserCancelled), QARVO_ALERT(NoRenegotiation), QARVO_ALERT(MissingExtension),
    QARVO_ALERT(UnsupportedExtension), QARVO_ALERT(CertificateUnobtainable), QARVO_ALERT(UnrecognizedName),
    QARVO_ALERT(BadCertificateStatusResponse), QARVO_ALERT(BadCertificateHashValue),
    QARVO_ALERT(UnknownPskIdentity), QARVO_ALERT(CertificateRequired), QARVO_ALERT(NoApplicationProtocol),
    QARVO_ALERT(EchRequired)};
#undef QARVO_ALERT

// Handshake messages that carry nothing the parser wants: skipped whole.
bool IsSkippedHandshakeType(std::uint8_t type) noexcept {
    // Types 1 and 2 do not get here, as HandShakeType sends hellos on to be read. A type left out,
    // such as 7, makes the caller answer NotFound. 255 must stay out: it equals kNoHandshake, so
    // FinishUnit would take the message for a plain record and drop the place of any messages
    // after it.
    switch (type) {
        case 0: case 3: case 4: case 5: case 6: case 8: case 11: case 12: case 13: case 14: case 15:
        case 16: case 17: case 20: case 21: case 22: case 23: case 24: case 25: case kOpaqueHandshake: case 254:
            return true;
        default:
            return false;
    }
}

bool IsHttp1Alpn(std::string_view name) noexcept {
    return name == "http/0.9" || name == "http/1.0" || name == "http/1.1";
}

}  // namespace

std::string_view StateName(State state) noexcept { return NameOf(state, kStateNames); }

std::string_view AlertLevelName(std::uint8_t level) noexcept {
    return NameOf(static_cast<AlertLevel>(level), kAlertLevelNames);
}

std::string_view AlertDescriptionName(std::uint8_t description) noexcept {
    // The cast is valid for any byte, listed or not, because the enumeration has a fixed
    // underlying type.
    return NameOf(static_cast<AlertDescription>(description), kAlertDescriptionNames);
}

// The context's saved block is dereferenced here, so it must not be null; a fresh ParserContext
// allocates it. The parser keeps a reference to the context, which has to outlive it.
TlsStreamParser::TlsStreamParser(const utils::LoggerPtr& logger, std::uint64_t buffer_limit,
                                 ParserContext& context) noexcept
    : BasicStreamParser(logger, *context.saved, static_cast<std::size_t>(buffer_limit)), context_(context) {}

Result TlsStreamParser::ProcessData(net::Data payload, net::Direction direction) {
    Result result = IsStream(payload, direction);
    while (result == Result::Success) {
        // Running out of bytes does not end the loop by itself: a step such as FinishUnit may need
        // none and must still close a record whose last byte was just read.
        if (!HasData()) {
            // The payload ended exactly where a record header would begin, so there is no position
            // to hold.
            if (s_.state == State::Start) break;
            if (AtMessageBoundary() && s_.message_finished) {
                // The record goes on in a later payload: keep its place, not a record header.
                HoldPosition();
                break;
            }
        }
        result = Step();
    }
    // Runs on every way out of the loop, after a failed step too.
    EndPayload();
    // last_ is the verdict on the unit finished last. A refused record does not stop the loop, so
    // a good record after it in the same payload turns NotFound into Success.
    return result == Result::Success ? last_ : result;
}

// A step that answers Success must have consumed bytes or changed the state, since ProcessData
// calls the next one at once and would otherwise not end.
Result TlsStreamParser::Step() {
    switch (s_.state) {
        case State::Start: return CheckRecordLayer();
        case State::RecordType: return RecordType();
        case State::HandShake: return CheckHandshakeLayer();
        case State::HandShakeType: return HandShakeType();
        case State::ClientServerHello: return CheckClientServerHello();
        case State::SessionIdLength: return SessionIdLength();
        case State::SessionId: return SessionId();
        case State::CipherLength: return GetCipherLength();
        case State::CipherSuiteCount: return CipherSuiteCount();
        case State::CompressionMethod: return GetCompressionMethodLength();
        case State::ExtensionFields: return ShiftToExtensionLengthOffset();
        case State::SearchExtensions: return SearchForExtensions();
        case State::Finished: return FinishUnit();
    }
    return Result::Failed;  // a state outside the enumeration cannot be restored into
}

Result TlsStreamParser::CheckRecordLayer() {
    ByteReader header;
    if (const Result r = EnsureData(kRecordHeaderSize, header); r != Result::Success) return r;
    std::uint8_t type = 0;
    std::uint16_t version = 0;
    std::uint16_t length = 0;
    if (!header.ReadU8(type) || !header.ReadU16Be(version) || !header.ReadU16Be(length)) return Result::Failed;
    if (type < kChangeCipherSpec || type > kApplicationData) {
        QARVO_LOG(GetLogger(), 1u, "Not found TLS RecordType, current type [{:#x}].", type);
        return Result::NotFound;
    }
    if (version < kMinVersion || version > kMaxVersion) {
        QARVO_LOG(GetLogger(), 1u, "Not found TLS Version, current version [{:#x}].", version);
        return Result::NotFound;
    }
    // After ChangeCipherSpec a handshake record is ciphertext like application data: same bound.
    const bool plain_handshake = type == kHandshake && !CipherChanged();
    const std::uint32_t max_length = plain_handshake ? kMaxHandshakeRecordLength : kMaxOtherRecordLength;
    if (length > max_length) {
        QARVO_LOG(GetLogger(), 1u, "RecordLayer length [{}] more MaxRecordSize.", length);
        return Result::NotFound;
    }
    // Applies to encrypted handshake records as well. For plaintext ones it means the first
    // message header always fits in the record.
    if (type == kHandshake && length < kHandshakeHeaderSize) {
        QARVO_LOG(GetLogger(), 1u, "RecordLayer length [{}] less HandshakeLayer.", length);
        return Result::NotFound;
    }
    // Replaces the whole of s_, so the type, the length and the next state have to be written
    // after it. Until here nothing has been stored, and a refused header leaves the state at
    // Start.
    ResetRecord();
    s_.record_type = type;
    s_.record_remaining = length;
    // Plain Consume, because the header's own bytes are not part of record_remaining, which covers
    // the body alone.
    Consume(kRecordHeaderSize);
    s_.state = State::RecordType;
    return Result::Success;
}

Result TlsStreamParser::RecordType() {
    if (s_.record_type == kHandshake && !CipherChanged()) {
        s_.state = State::HandShake;
        return Result::Success;
    }
    // A record cut over several payloads comes through here again with a smaller count, so it is
    // judged once, at full length. Judged again, a refused 3-byte ChangeCipherSpec of which 2
    // bytes were counted off would show 1 byte left and pass as a proper one.
    if (!s_.record_checked) {
        CheckRecordType();
        s_.record_checked = true;
    }
    // Other records are counted off, never buffered.
    ConsumeRecordBytes(s_.record_remaining);
    if (s_.record_remaining > 0) return WaitInsideUnit();
    s_.state = State::Finished;
    return Result::Success;
}

void TlsStreamParser::CheckRecordType() {
    switch (s_.record_type) {
        case kChangeCipherSpec:
            // The body must be exactly one byte; its value is not read. From here on the handshake
            // records of this direction are treated as ciphertext, while the other direction is
            // unaffected.
            if (s_.record_remaining == 1) {
                QARVO_LOG(GetLogger(), 1u, "TLS ChangeCipherSpec Size [{}]", s_.record_remaining);
                MarkCipherChanged();
            } else {
                // The body is still counted off, which keeps the next record header in step;
                // FinishUnit later turns the flag into NotFound.
                s_.record_refused = true;
            }
            break;
        case kHandshake:
            // Encrypted (a Finished message after ChangeCipherSpec): its bytes only look like a
            // header by chance, so they are never read as one.
            QARVO_LOG(GetLogger(), 1u, "TLS encrypted Handshake Size [{}]", s_.record_remaining);
            break;
        case kAlert: {
            QARVO_LOG(GetLogger(), 1u, "TLS Alert Size [{}]", s_.record_remaining);
            // Serves the log alone. An alert cut after its first byte goes without names rather
            // than making the parser wait.
            ByteReader alert = Available(s_.record_remaining);
            std::uint8_t level = 0;
            std::uint8_t description = 0;
            if (alert.ReadU8(level) && alert.ReadU8(description))
                QARVO_LOG(GetLogger(), 1u, "TLS Alert level [{}] description [{}]", AlertLevelName(level),
                          AlertDescriptionName(description));
            break;
        }
        default:
            QARVO_LOG(GetLogger(), 1u, "TLS ApplicationData Size [{}]", s_.record_remaining);
            break;
    }
}

Result TlsStreamParser::CheckHandshakeLayer() {
    // The first message of a record cannot fail here, since CheckRecordLayer refused shorter
    // records. This catches 1 to 3 bytes left over after an earlier message.
    if (s_.record_remaining < kHandshakeHeaderSize) {
        QARVO_LOG(GetLogger(), 1u, "RecordLayer length [{}] less HandshakeLayer.", s_.record_remaining);
        return Result::NotFound;
    }
    // Wait for as many bytes as the encrypted-record test looks at, so a cut cannot change it.
    const std::size_t probe = std::min<std::size_t>(kEncryptedProbeSize, s_.record_remaining);
    ByteReader header;
    if (const Result r = EnsureData(probe, header); r != Result::Success) return r;
    std::span<const std::uint8_t> prefix;
    // Tested only when the record still holds a full probe; a shorter rest is judged by its length
    // field alone. Without this test five zero bytes would start with what reads as an empty
    // message of type 0, which is skipped like a real one.
    const bool zero_prefix = probe == kEncryptedProbeSize && header.Peek(kZeroPrefixSize, prefix) &&
                             std::all_of(prefix.begin(), prefix.end(), [](std::uint8_t b) { return b == 0; });
    std::uint8_t type = 0;
    std::uint32_t length = 0;
    if (!header.ReadU8(type) || !header.ReadU24Be(length)) return Result::Failed;
    // A message of a record is at most 2^16 bytes long: a high length byte means encrypted bytes.
    if (length > 0xFFFF || zero_prefix) {
        QARVO_LOG(GetLogger(), 2u,
                  "Invalid TLS HandshakeLayer size. Possible encrypted handshake message. RecordLayer length [{}].",
                  s_.record_remaining);
        // The rest of the record becomes one made-up message to be counted off: with 40 bytes
        // left, the 4 header bytes and a length of 36 cover it exactly. The check at the top keeps
        // the subtraction from wrapping.
        s_.handshake_type = kOpaqueHandshake;
        s_.handshake_length = s_.record_remaining - kHandshakeHeaderSize;
    } else {
        // A message has to end inside its record: with 100 bytes left, a length of 96 fits and 97
        // gives NotFound. The sum cannot overflow, as length is at most 0xFFFF here.
        if (length + kHandshakeHeaderSize > s_.record_remaining) {
            QARVO_LOG(GetLogger(), 1u, "Invalid handshake layer length [{}] more record layer length [{}].", length,
                      s_.record_remaining);
            return Result::NotFound;
        }
        s_.handshake_type = type;
        s_.handshake_length = length;
    }
    // ConsumeMessageBytes would take nothing here, because message_remaining is still 0. The
    // header counts against the record only, and the message count starts with the body.
    ConsumeRecordBytes(kHandshakeHeaderSize);
    s_.message_remaining = s_.handshake_length;
    s_.state = State::HandShakeType;
    return Result::Success;
}

Result TlsStreamParser::HandShakeType() {
    if (s_.handshake_type == kClientHello || s_.handshake_type == kServerHello) {
        s_.state = State::ClientServerHello;
        return Result::Success;
    }
    // Hellos are read field by field; other known types are counted off as their bytes arrive, so
    // a long certificate message is never collected.
    if (!IsSkippedHandshakeType(s_.handshake_type)) return Result::NotFound;
    ConsumeMessageBytes(s_.message_remaining);
    if (s_.message_remaining > 0) return WaitInsideUnit();
    s_.state = State::Finished;
    return Result::Success;
}

Result TlsStreamParser::CheckClientServerHello() {
    ByteReader hello;
    if (const Result r = EnsureMessageData(kHelloFixedSize, hello); r != Result::Success) return r;
    std::uint16_t version = 0;
    if (!hello.ReadU16Be(version)) return Result::Failed;
    // The version is only logged, and the random is passed over with it.
    QARVO_LOG(GetLogger(), 1u, "TLS Handshake Version [{:#x}] length [{}].", version, s_.handshake_length);
    ConsumeMessageBytes(kHelloFixedSize);
    s_.state = State::SessionIdLength;
    return Result::Success;
}

Result TlsStreamParser::SessionIdLength() {
    ByteReader field;
    if (const Result r = EnsureMessageData(1, field); r != Result::Success) return r;
    if (!field.ReadU8(s_.session_id_length)) return Result::Failed;
    // Compared with the whole message length, so the bytes already read are part of the sum. With
    // 34 bytes of version and random and the length byte, a 32-byte session id needs 67 bytes; a
    // message of 60 is malformed.
    if (s_.handshake_length < s_.session_id_length + kHelloBytesBeforeSessionId) return Result::Malformed;
    ConsumeMessageBytes(1);
    s_.state = State::SessionId;
    return Result::Success;
}

Result TlsStreamParser::SessionId() { return SkipField(s_.session_id_length, State::CipherLength); }

Result TlsStreamParser::GetCipherLength() {
    ByteReader field;
    if (const Result r = EnsureMessageData(2, field); r != Result::Success) return r;
    // In a ServerHello these two bytes are the chosen suite, not a length. cipher_suites_length
    // stays 0, and the next step then has nothing to skip.
    if (IsClientHello()) {
        if (!field.ReadU16Be(s_.cipher_suites_length)) return Result::Failed;
        if (s_.handshake_length < s_.session_id_length + s_.cipher_suites_length + kHelloBytesWithoutLists) {
            QARVO_LOG(GetLogger(), 4u, "Invalid cipher suite count length [{}] more handshake layer length [{}].",
                      s_.cipher_suites_length, s_.handshake_length);
            return Result::Malformed;
        }
    }
    ConsumeMessageBytes(2);
    s_.state = State::CipherSuiteCount;
    return Result::Success;
}

Result TlsStreamParser::CipherSuiteCount() { return SkipField(s_.cipher_suites_length, State::CompressionMethod); }

Result TlsStreamParser::GetCompressionMethodLength() {
    ByteReader field;
    if (const Result r = EnsureMessageData(1, field); r != Result::Success) return r;
    // A ClientHello must offer at least one method. In a ServerHello the byte is the chosen method
    // and the length stays 0, so the extensions length is looked for directly after it.
    if (IsClientHello()) {
        if (!field.ReadU8(s_.compression_methods_length)) return Result::Failed;
        if (s_.compression_methods_length == 0) {
            QARVO_LOG(GetLogger(), 4u, "Invalid TLS CompressionMethod length [{}].", s_.compression_methods_length);
            return Result::Malformed;
        }
    }
    ConsumeMessageBytes(1);
    s_.state = State::ExtensionFields;
    return Result::Success;
}

Result TlsStreamParser::ShiftToExtensionLengthOffset() {
    const std::uint32_t methods = s_.compression_methods_length;
    // With 1 method and 1 byte left, the hello ends without extensions; with 2 bytes left, one is
    // a stray. With 0 left, SkipField finds the method missing and answers Malformed.
    if (s_.message_remaining < methods + kExtensionsLengthSize) {
        // No extensions: the compression methods end the hello (a stray byte after them is
        // counted off when the message finishes).
        return SkipField(methods, State::Finished);
    }
    ByteReader fields;
    // The methods and the extensions length are asked for together, so a cut between them repeats
    // the step from the same place. Both fit in the message, as the branch above has shown.
    if (const Result r = EnsureData(methods + kExtensionsLengthSize, fields); r != Result::Success) return r;
    std::uint16_t extensions_length = 0;
    if (!fields.Skip(methods) || !fields.ReadU16Be(extensions_length)) return Result::Failed;
    // The subtraction cannot wrap after the branch above. With 50 bytes left and 1 method, the
    // block may be up to 47 bytes; if it is shorter, FinishUnit counts off what follows it.
    if (extensions_length > s_.message_remaining - methods - kExtensionsLengthSize) {
        QARVO_LOG(GetLogger(), 4u, "Invalid extensions data length [{}] more handshake layer length [{}].",
                  extensions_length, s_.handshake_length);
        return Result::Malformed;
    }
    ConsumeMessageBytes(methods + kExtensionsLengthSize);
    s_.extensions_remaining = extensions_length;
    s_.extension_header_read = false;
    s_.pending_extension = PendingExtension::None;
    // An empty list is read like any other: the message goes on after its two length bytes.
    s_.state = extensions_length == 0 ? State::Finished : State::SearchExtensions;
    return Result::Success;
}

// Reads the extensions at hand one after the other; the payload loop takes over when the bytes
// at hand run out, exactly as between any two steps.
Result TlsStreamParser::SearchForExtensions() {
    while (s_.extensions_remaining != 0) {
        const Result r = s_.extension_header_read ? ReadExtensionBody() : ReadExtensionHeader();
        if (r != Result::Success || s_.state != State::SearchExtensions || AvailableSize() == 0) return r;
    }
    // Reached when the last extension has an empty body: its header alone brings
    // extensions_remaining to 0, so no body step is left to set Finished.
    s_.state = State::Finished;
    return Result::Success;
}

Result TlsStreamParser::ReadExtensionHeader() {
    // An extension that does not fit its block is malformed; like the other hello fields that
    // overrun, it is not logged.
    if (s_.extensions_remaining < kExtensionHeaderSize) return Result::Malformed;
    ByteReader header;
    if (const Result r = EnsureData(kExtensionHeaderSize, header); r != Result::Success) return r;
    std::uint16_t type = 0;
    std::uint16_t length = 0;
    if (!header.ReadU16Be(type) || !header.ReadU16Be(length)) return Result::Failed;
    // Checked before the body is read: an extension never reaches past its block.
    if (length > s_.extensions_remaining - kExtensionHeaderSize) return Result::Malformed;
    ConsumeMessageBytes(kExtensionHeaderSize);
    s_.extensions_remaining -= kExtensionHeaderSize;
    s_.extension_length = length;
    s_.pending_extension = PendingExtension::None;
    // An empty extension is never marked for reading. A server may acknowledge the name with an
    // empty server_name, which GetServerName would call malformed.
    if (length > 0 && type == kServerNameExtension) s_.pending_extension = PendingExtension::ServerName;
    if (length > 0 && type == kAlpnExtension) s_.pending_extension = PendingExtension::Alpn;
    s_.extension_header_read = true;
    return Result::Success;
}

Result TlsStreamParser::ReadExtensionBody() {
    if (s_.pending_extension == PendingExtension::None) {
        // Extensions the parser does not read are counted off, never buffered.
        const auto take = static_cast<std::uint16_t>(ConsumeMessageBytes(s_.extension_length));
        // The counts drop by what was really consumed, which is less than asked when the payload
        // ends first: of 1000 bytes with 300 at hand, 700 stay for later payloads. The narrowing
        // is lossless, as no more than extension_length is asked for.
        s_.extension_length = static_cast<std::uint16_t>(s_.extension_length - take);
        s_.extensions_remaining -= take;
        if (s_.extension_length > 0) return WaitInsideUnit();
    } else {
        ByteReader extension;
        // An extension that is read has to be complete first, and its bytes are consumed only
        // after parsing, so a cut body is parsed once and as a whole.
        if (const Result r = EnsureData(s_.extension_length, extension); r != Result::Success) return r;
        const net::Data body = extension.Rest();
        const Result parsed = s_.pending_extension == PendingExtension::ServerName
                                  ? GetServerName(body)
                                  : GetNegotiatingProtocolNames(body);
        if (parsed != Result::Success) return Result::Malformed;
        ConsumeMessageBytes(s_.extension_length);
        s_.extensions_remaining -= s_.extension_length;
        s_.extension_length = 0;
    }
    s_.extension_header_read = false;
    s_.pending_extension = PendingExtension::None;
    if (s_.extensions_remaining == 0) s_.state = State::Finished;
    return Result::Success;
}

// Takes the first name of the list and ignores what follows it. For a name of 11 bytes the body
// has 16: 3 are skipped, 2 give the length and 11 are the name. A name of length 0 is stored as
// empty, and the dissector then asks for no service.
Result TlsStreamParser::GetServerName(net::Data body) {
    dissect_utils::ByteReader reader(body);
    std::uint16_t name_length = 0;
    net::Data name;
    // List length and name type, then the name's length.
    if (!reader.Skip(kServerNameHeaderSize - 2) || !reader.ReadU16Be(name_length)) {
        QARVO_LOG(GetLogger(), 4u, "Invalid current data [{}] less ServerNameIndicationExtension.", body.size());
        return Result::Malformed;
    }
    if (!reader.Take(name_length, name)) {
        QARVO_LOG(GetLogger(), 4u, "Invalid ServerName length [{}] more extension length [{}].", name_length,
                  body.size());
        return Result::Malformed;
    }
    // The text is copied because the name is only a view of the bytes being parsed. A later
    // server_name extension replaces it.
    context_.server_name.assign(net::AsText(name));
    QARVO_LOG(GetLogger(), 1u, "Found SNI [{}].", LogText{context_.server_name});
    return Result::Success;
}

Result TlsStreamParser::GetNegotiatingProtocolNames(net::Data body) {
    dissect_utils::ByteReader reader(body);
    std::uint16_t list_length = 0;
    if (!reader.ReadU16Be(list_length)) {
        QARVO_LOG(GetLogger(), 4u, "Current extension length [{}] less ALPN Extension length size.", body.size());
        return Result::Malformed;
    }
    if (list_length == 0) return Result::Success;
    net::Data list_bytes;
    if (!reader.Take(list_length, list_bytes)) {
        QARVO_LOG(GetLogger(), 4u,
                  "Invalid ALPN Extension length value [{}] + ALPN Extension length size more current extension "
                  "length [{}].",
                  list_length, body.size());
        return Result::Malformed;
    }
    bool http1 = false;
    bool http2 = false;
    dissect_utils::ByteReader list(list_bytes);
    std::uint8_t entry_length = 0;
    // Each entry is a length byte and that many characters, so "h2" and "http/1.1" make a list of
    // 1 + 2 + 1 + 8 = 12 bytes. The loop ends when no length byte is left. An entry that overruns
    // the list returns before DetectAlpnProtocol, leaving the flow's protocol as it was.
    while (list.ReadU8(entry_length)) {
        net::Data entry;
        if (!list.Take(entry_length, entry)) {
            QARVO_LOG(GetLogger(), 4u, "Invalid ALPN string length value [{}] more current ALPN extension length [{}].",
                      entry_length, list_length);
            return Result::Malformed;
        }
        const std::string_view name = net::AsText(entry);
        if (IsHttp1Alpn(name)) {
            http1 = true;
            QARVO_LOG(GetLogger(), 1u, "Found ALPN HTTP1 [{}].", name);
        } else if (name == "h2") {
            http2 = true;
            QARVO_LOG(GetLogger(), 1u, "Found ALPN HTTP2 [{}].", name);
        }
    }
    DetectAlpnProtocol(http1, http2);
    return Result::Success;
}

void TlsStreamParser::DetectAlpnProtocol(bool http1, bool http2) {
    // Decides only when exactly one family is named. A client that offers both "h2" and "http/1.1"
    // leaves the question open, and a server's answer of "h2" alone settles it. A list that
    // decides nothing keeps the value found earlier.
    if (http1 == http2) return;
    context_.alpn_protocol = http1 ? protocols::kHttp1 : protocols::kHttp2;
    QARVO_LOG(GetLogger(), 1u, "Detect protocol negotiation [{}] into TLS packet\n",
              fmt::format("optional({})", *context_.alpn_protocol));
}

// Closes a handshake message and, when no bytes of its record are left, the record too. Records of
// other types carry kNoHandshake and go straight to the second part.
Result TlsStreamParser::FinishUnit() {
    if (s_.handshake_type != kNoHandshake) {
        // Bytes a message declares beyond what was read are counted off, keeping the next
        // message header in step.
        ConsumeMessageBytes(s_.message_remaining);
        if (s_.message_remaining > 0) return WaitInsideUnit();
        if (s_.record_remaining > 0) {
            // Only the message's fields are cleared, since the record goes on with another message
            // header. message_finished stays set until the next ResetRecord, which lets
            // ProcessData end a payload between two messages without asking for more data.
            ResetMessage();
            s_.message_finished = true;
            s_.state = State::HandShake;
            last_ = Result::Success;
            return Result::Success;
        }
    }
    // Read before ResetRecord clears record_refused. The reset also puts the state back to Start,
    // where the next record header is expected.
    last_ = s_.record_refused ? Result::NotFound : Result::Success;
    ResetRecord();
    return Result::Success;
}

Result TlsStreamParser::EnsureMessageData(std::uint32_t n, ByteReader& field) {
    // A field that reaches past its message is refused at once; waiting for it would take in bytes
    // of the next message or record.
    if (n > s_.message_remaining) {
        QARVO_LOG(GetLogger(), 4u, "Invalid TLS {} field length [{}] more remaining handshake message length [{}].",
                  StateName(s_.state), n, s_.message_remaining);
        return Result::Malformed;
    }
    return EnsureData(n, field);
}

// Waits until the whole field is at hand, unlike the bodies that are counted off piece by piece.
// For a length of 0 the counts stay as they are and just the state moves on.
Result TlsStreamParser::SkipField(std::uint32_t length, State next) {
    ByteReader field;
    if (const Result r = EnsureMessageData(length, field); r != Result::Success) return r;
    ConsumeMessageBytes(length);
    s_.state = next;
    return Result::Success;
}

// May consume less than n, as it is held to the record and to the bytes at hand; callers have to
// look at the result or at the remaining count. The cap keeps a step from running into the next
// record header.
std::size_t TlsStreamParser::ConsumeRecordBytes(std::size_t n) noexcept {
    const std::size_t consumed = Consume(std::min<std::size_t>(n, s_.record_remaining));
    s_.record_remaining -= static_cast<std::uint32_t>(consumed);
    return consumed;
}

// Goes through ConsumeRecordBytes so that both counts drop by the same amount and the message
// never has more bytes left than its record. extensions_remaining is not touched here; the
// extension steps lower it themselves.
std::size_t TlsStreamParser::ConsumeMessageBytes(std::size_t n) noexcept {
    const std::size_t consumed = ConsumeRecordBytes(std::min<std::size_t>(n, s_.message_remaining));
    s_.message_remaining -= static_cast<std::uint32_t>(consumed);
    return consumed;
}

// Called when a unit still lacks bytes after all at hand were counted off. On Success the state is
// unchanged, so the same step runs again on the rest, and it must be able to continue from the
// lowered counts.
Result TlsStreamParser::WaitInsideUnit() {
    if (!next_.empty()) return Result::Success;  // the loop goes on with the rest of the payload
    HoldPosition();
    return Result::NeedMoreData;
}

bool TlsStreamParser::CipherChanged() const noexcept {
    // Any direction other than Response counts as the request side. MarkCipherChanged makes the
    // same split, and the two must agree.
    return direction_ == net::Direction::Response ? context_.response_cipher_changed
                                                  : context_.request_cipher_changed;
}

void TlsStreamParser::MarkCipherChanged() noexcept {
    (direction_ == net::Direction::Response ? context_.response_cipher_changed : context_.request_cipher_changed) =
        true;
}

// Copied from a constant: a fresh record built on the stack was read back in overlapping
// pieces, and every record paid for the stalled loads.
void TlsStreamParser::ResetRecord() noexcept {
    static constexpr MetaData kFresh{};
    s_ = kFresh;
}

// Clears what belongs to one message and leaves the record's type, counts and flags alone. A
// per-message field added to MetaData has to be added here too: a ServerHello never sets
// cipher_suites_length, so a value left by a ClientHello in the same record would make it skip
// bytes that are not there.
void TlsStreamParser::ResetMessage() noexcept {
    static constexpr MetaData fresh{};
    s_.message_remaining = fresh.message_remaining;
    s_.handshake_length = fresh.handshake_length;
    s_.handshake_type = fresh.handshake_type;
    s_.extensions_remaining = fresh.extensions_remaining;
    s_.cipher_suites_length = fresh.cipher_suites_length;
    s_.extension_length = fresh.extension_length;
    s_.session_id_length = fresh.session_id_length;
    s_.compression_methods_length = fresh.compression_methods_length;
    s_.extension_header_read = fresh.extension_header_read;
    s_.pending_extension = fresh.pending_extension;
}

}  // namespace qarvo3::tls
