#include "dissectors/tls/tls_stream_parser.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "dissectors/dissect_utils/byte_reader.h"
#include "foundation/protocol_table.h"

namespace qarvo3::tls {

namespace {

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

constexpr std::array<std::string_view, 13> kStateNames = {
    "Start",         "RecordType",       "HandShake",         "HandShakeType", "ClientServerHello",
    "SessionIdLength", "SessionId",      "CipherLength",      "CipherSuiteCount", "CompressionMethod",
    "ExtensionFields", "SearchExtensions", "Finished"};

struct AlertName {
    std::uint8_t value;
    std::string_view name;
};
constexpr AlertName kAlertDescriptions[] = {
    {0, "CloseNotify"}, {10, "UnexpectedMessage"}, {20, "BadRecordMac"}, {21, "DecryptionFailed"},
    {22, "RecordOverflow"}, {30, "DecompressionFailure"}, {40, "HandshakeFailure"}, {41, "NoCertificate"},
    {42, "BadCertificate"}, {43, "UnsupportedCertificate"}, {44, "CertificateRevoked"},
    {45, "CertificateExpired"}, {46, "CertificateUnknown"}, {47, "IllegalParameter"}, {48, "UnknownCa"},
    {49, "AccessDenied"}, {50, "DecodeError"}, {51, "DecryptError"}, {52, "TooManyCidsRequested"},
    {60, "ExportRestriction"}, {70, "ProtocolVersion"}, {71, "InsufficientSecurity"}, {80, "InternalError"},
    {86, "InappropriateFallback"}, {90, "UserCancelled"}, {100, "NoRenegotiation"}, {109, "MissingExtension"},
    {110, "UnsupportedExtension"}, {111, "CertificateUnobtainable"}, {112, "UnrecognizedName"},
    {113, "BadCertificateStatusResponse"}, {114, "BadCertificateHashValue"}, {115, "UnknownPskIdentity"},
    {116, "CertificateRequired"}, {120, "NoApplicationProtocol"}, {121, "EchRequired"}};

// Handshake messages that carry nothing the parser wants: skipped whole.
bool IsSkippedHandshakeType(std::uint8_t type) noexcept {
    switch (type) {
        case 0: case 3: case 4: case 5: case 6: case 8: case 11: case 12: case 13: case 14: case 15:
        case 16: case 17: case 20: case 21: case 22: case 23: case 24: case 25: case kOpaqueHandshake: case 254:
            return true;
        default:
            return false;
    }
}

std::uint16_t U16At(net::Data data, std::size_t offset) noexcept {
    return static_cast<std::uint16_t>(data[offset] << 8 | data[offset + 1]);
}

bool IsHttp1Alpn(std::string_view name) noexcept {
    return name == "http/0.9" || name == "http/1.0" || name == "http/1.1";
}

}  // namespace

std::string_view StateName(State state) noexcept {
    const auto index = static_cast<std::size_t>(state);
    return index < kStateNames.size() ? kStateNames[index] : std::string_view{};
}

std::string_view AlertLevelName(std::uint8_t level) noexcept {
    if (level == static_cast<std::uint8_t>(AlertLevel::Warning)) return "Warning";
    if (level == static_cast<std::uint8_t>(AlertLevel::Fatal)) return "Fatal";
    return {};
}

std::string_view AlertDescriptionName(std::uint8_t description) noexcept {
    for (const AlertName& alert : kAlertDescriptions)
        if (alert.value == description) return alert.name;
    return {};
}

TlsStreamParser::TlsStreamParser(const utils::LoggerPtr& logger, std::uint64_t buffer_limit,
                                 ParserContext& context) noexcept
    : BasicStreamParser(logger, *context.saved, static_cast<std::size_t>(buffer_limit)), context_(context) {}

Result TlsStreamParser::ProcessData(net::Data payload, net::Direction direction) {
    Result result = IsStream(payload, direction);
    while (result == Result::Success) {
        if (!HasData()) {
            if (s_.state == State::Start) break;
            if (AtMessageBoundary() && s_.message_finished) {
                // The record goes on in a later payload: keep its place, not a record header.
                HoldPosition();
                break;
            }
        }
        result = Step();
    }
    EndPayload();
    return result == Result::Success ? last_ : result;
}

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
    if (const Result r = EnsureData(kRecordHeaderSize); r != Result::Success) return r;
    const std::uint8_t type = current_[0];
    const std::uint16_t version = U16At(current_, 1);
    const std::uint16_t length = U16At(current_, 3);
    if (type < kChangeCipherSpec || type > kApplicationData) {
        QARVO_LOG(GetLogger(), 1u, "Not found TLS RecordType, current type [{:#x}].", type);
        return Result::NotFound;
    }
    if (version < kMinVersion || version > kMaxVersion) {
        QARVO_LOG(GetLogger(), 1u, "Not found TLS Version, current version [{:#x}].", version);
        return Result::NotFound;
    }
    const std::uint32_t max_length = type == kHandshake ? kMaxHandshakeRecordLength : kMaxOtherRecordLength;
    if (length > max_length) {
        QARVO_LOG(GetLogger(), 1u, "RecordLayer length [{}] more MaxRecordSize.", length);
        return Result::NotFound;
    }
    if (type == kHandshake && length < kHandshakeHeaderSize) {
        QARVO_LOG(GetLogger(), 1u, "RecordLayer length [{}] less HandshakeLayer.", length);
        return Result::NotFound;
    }
    ResetRecord();
    s_.record_type = type;
    s_.record_remaining = length;
    current_ = current_.subspan(kRecordHeaderSize);
    s_.state = State::RecordType;
    return Result::Success;
}

Result TlsStreamParser::RecordType() {
    if (s_.record_type == kHandshake) {
        s_.state = State::HandShake;
        return Result::Success;
    }
    if (!s_.record_checked) {
        CheckRecordType();
        s_.record_checked = true;
    }
    // Other records are counted off, never buffered.
    ConsumeRecordBytes(std::min<std::size_t>(current_.size(), s_.record_remaining));
    if (s_.record_remaining > 0) return WaitInsideUnit();
    s_.state = State::Finished;
    return Result::Success;
}

void TlsStreamParser::CheckRecordType() {
    switch (s_.record_type) {
        case kChangeCipherSpec:
            if (s_.record_remaining == 1)
                QARVO_LOG(GetLogger(), 1u, "TLS ChangeCipherSpec Size [{}]", s_.record_remaining);
            else
                s_.record_refused = true;
            break;
        case kAlert:
            QARVO_LOG(GetLogger(), 1u, "TLS Alert Size [{}]", s_.record_remaining);
            if (current_.size() >= 2 && s_.record_remaining >= 2)
                QARVO_LOG(GetLogger(), 1u, "TLS Alert level [{}] description [{}]", AlertLevelName(current_[0]),
                          AlertDescriptionName(current_[1]));
            break;
        default:
            QARVO_LOG(GetLogger(), 1u, "TLS ApplicationData Size [{}]", s_.record_remaining);
            break;
    }
}

Result TlsStreamParser::CheckHandshakeLayer() {
    if (s_.record_remaining < kHandshakeHeaderSize) {
        QARVO_LOG(GetLogger(), 1u, "RecordLayer length [{}] less HandshakeLayer.", s_.record_remaining);
        return Result::NotFound;
    }
    // Wait for as many bytes as the encrypted-record test looks at, so a cut cannot change it.
    const std::size_t probe = std::min<std::size_t>(kEncryptedProbeSize, s_.record_remaining);
    if (const Result r = EnsureData(probe); r != Result::Success) return r;
    const bool zero_prefix = probe == kEncryptedProbeSize &&
                             std::all_of(current_.begin(), current_.begin() + kZeroPrefixSize,
                                         [](std::uint8_t b) { return b == 0; });
    if (current_[1] != 0 || zero_prefix) {
        QARVO_LOG(GetLogger(), 2u,
                  "Invalid TLS HandshakeLayer size. Possible encrypted handshake message. RecordLayer length [{}].",
                  s_.record_remaining);
        s_.handshake_type = kOpaqueHandshake;
        s_.handshake_length = s_.record_remaining - kHandshakeHeaderSize;
    } else {
        const std::uint16_t length = U16At(current_, 2);
        if (length + kHandshakeHeaderSize > s_.record_remaining) {
            QARVO_LOG(GetLogger(), 1u, "Invalid handshake layer length [{}] more record layer length [{}].", length,
                      s_.record_remaining);
            return Result::NotFound;
        }
        s_.handshake_type = current_[0];
        s_.handshake_length = length;
    }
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
    if (!IsSkippedHandshakeType(s_.handshake_type)) return Result::NotFound;
    ConsumeMessageBytes(std::min<std::size_t>(current_.size(), s_.message_remaining));
    if (s_.message_remaining > 0) return WaitInsideUnit();
    s_.state = State::Finished;
    return Result::Success;
}

Result TlsStreamParser::CheckClientServerHello() {
    if (const Result r = EnsureMessageData(kHelloFixedSize); r != Result::Success) return r;
    QARVO_LOG(GetLogger(), 1u, "TLS Handshake Version [{:#x}] length [{}].", U16At(current_, 0),
              s_.handshake_length);
    ConsumeMessageBytes(kHelloFixedSize);
    s_.state = State::SessionIdLength;
    return Result::Success;
}

Result TlsStreamParser::SessionIdLength() {
    if (const Result r = EnsureMessageData(1); r != Result::Success) return r;
    s_.session_id_length = current_[0];
    if (s_.handshake_length < s_.session_id_length + kHelloBytesBeforeSessionId) return Result::Malformed;
    ConsumeMessageBytes(1);
    s_.state = State::SessionId;
    return Result::Success;
}

Result TlsStreamParser::SessionId() { return SkipField(s_.session_id_length, State::CipherLength); }

Result TlsStreamParser::GetCipherLength() {
    if (const Result r = EnsureMessageData(2); r != Result::Success) return r;
    if (IsClientHello()) {
        s_.cipher_suites_length = U16At(current_, 0);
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
    if (const Result r = EnsureMessageData(1); r != Result::Success) return r;
    if (IsClientHello()) {
        s_.compression_methods_length = current_[0];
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
    if (s_.message_remaining < methods + kExtensionsLengthSize) {
        // No extensions: the compression methods end the hello (a stray byte after them is
        // counted off when the message finishes).
        return SkipField(methods, State::Finished);
    }
    if (const Result r = EnsureData(methods + kExtensionsLengthSize); r != Result::Success) return r;
    const std::uint16_t extensions_length = U16At(current_, methods);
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

Result TlsStreamParser::SearchForExtensions() {
    if (s_.extensions_remaining == 0) {
        s_.state = State::Finished;
        return Result::Success;
    }
    return s_.extension_header_read ? ReadExtensionBody() : ReadExtensionHeader();
}

Result TlsStreamParser::ReadExtensionHeader() {
    // An extension that does not fit its block is malformed; like the other hello fields that
    // overrun, it is not logged.
    if (s_.extensions_remaining < kExtensionHeaderSize) return Result::Malformed;
    if (const Result r = EnsureData(kExtensionHeaderSize); r != Result::Success) return r;
    const std::uint16_t type = U16At(current_, 0);
    const std::uint16_t length = U16At(current_, 2);
    // Checked before the body is read: an extension never reaches past its block.
    if (length > s_.extensions_remaining - kExtensionHeaderSize) return Result::Malformed;
    ConsumeMessageBytes(kExtensionHeaderSize);
    s_.extensions_remaining -= kExtensionHeaderSize;
    s_.extension_length = length;
    s_.pending_extension = PendingExtension::None;
    if (length > 0 && type == kServerNameExtension) s_.pending_extension = PendingExtension::ServerName;
    if (length > 0 && type == kAlpnExtension) s_.pending_extension = PendingExtension::Alpn;
    s_.extension_header_read = true;
    return Result::Success;
}

Result TlsStreamParser::ReadExtensionBody() {
    if (s_.pending_extension == PendingExtension::None) {
        // Extensions the parser does not read are counted off, never buffered.
        const auto take = static_cast<std::uint16_t>(std::min<std::size_t>(current_.size(), s_.extension_length));
        ConsumeMessageBytes(take);
        s_.extension_length = static_cast<std::uint16_t>(s_.extension_length - take);
        s_.extensions_remaining -= take;
        if (s_.extension_length > 0) return WaitInsideUnit();
    } else {
        if (const Result r = EnsureData(s_.extension_length); r != Result::Success) return r;
        const net::Data body = current_.first(s_.extension_length);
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
    context_.server_name.assign(net::AsText(name));
    QARVO_LOG(GetLogger(), 1u, "Found SNI [{}].", context_.server_name);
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
    if (http1 == http2) return;
    context_.alpn_protocol = http1 ? protocols::kHttp1 : protocols::kHttp2;
    QARVO_LOG(GetLogger(), 1u, "Detect protocol negotiation [{}] into TLS packet\n",
              fmt::format("optional({})", *context_.alpn_protocol));
}

Result TlsStreamParser::FinishUnit() {
    if (s_.handshake_type != kNoHandshake) {
        // Bytes a message declares beyond what was read are counted off, keeping the next
        // message header in step.
        ConsumeMessageBytes(std::min<std::size_t>(current_.size(), s_.message_remaining));
        if (s_.message_remaining > 0) return WaitInsideUnit();
        if (s_.record_remaining > 0) {
            ResetMessage();
            s_.message_finished = true;
            s_.state = State::HandShake;
            last_ = Result::Success;
            return Result::Success;
        }
    }
    last_ = s_.record_refused ? Result::NotFound : Result::Success;
    ResetRecord();
    return Result::Success;
}

Result TlsStreamParser::EnsureMessageData(std::uint32_t n) {
    if (n > s_.message_remaining) {
        QARVO_LOG(GetLogger(), 4u, "Invalid TLS {} field length [{}] more remaining handshake message length [{}].",
                  StateName(s_.state), n, s_.message_remaining);
        return Result::Malformed;
    }
    return EnsureData(n);
}

Result TlsStreamParser::SkipField(std::uint32_t length, State next) {
    if (const Result r = EnsureMessageData(length); r != Result::Success) return r;
    ConsumeMessageBytes(length);
    s_.state = next;
    return Result::Success;
}

void TlsStreamParser::ConsumeRecordBytes(std::size_t n) noexcept {
    current_ = current_.subspan(n);
    s_.record_remaining -= static_cast<std::uint32_t>(n);
}

void TlsStreamParser::ConsumeMessageBytes(std::size_t n) noexcept {
    ConsumeRecordBytes(n);
    s_.message_remaining -= static_cast<std::uint32_t>(n);
}

Result TlsStreamParser::WaitInsideUnit() {
    if (!next_.empty()) return Result::Success;  // the loop goes on with the rest of the payload
    HoldPosition();
    return Result::NeedMoreData;
}

void TlsStreamParser::ResetRecord() noexcept { s_ = MetaData{}; }

void TlsStreamParser::ResetMessage() noexcept {
    const MetaData fresh;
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
