#include "dissectors/ssh/dissector.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

namespace qarvo3::ssh {
namespace {

constexpr std::string_view kPrefix = "SSH-";
constexpr std::string_view kVersion1_99 = "1.99";
constexpr unsigned char kNul = 0x00;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kSpace = 0x20;
constexpr unsigned char kMinus = 0x2D;

// A set of byte values, tested with one lookup per byte.
class ByteClass {
public:
    template <class Predicate>
    static constexpr ByteClass Of(Predicate predicate) {
        ByteClass bytes;
        for (unsigned b = 0; b < 256; ++b)
            if (predicate(b)) bytes.words_[b >> 6] |= std::uint64_t{1} << (b & 63);
        return bytes;
    }
    constexpr bool Has(unsigned char b) const noexcept { return ((words_[b >> 6] >> (b & 63)) & 1u) != 0; }

private:
    std::array<std::uint64_t, 4> words_{};
};

constexpr bool IsControl(unsigned b) { return b < 0x20 || b > 0x7E; }
constexpr ByteClass kControl = ByteClass::Of(IsControl);
constexpr ByteClass kFieldStop = ByteClass::Of([](unsigned b) { return IsControl(b) || b == kSpace || b == kMinus; });

std::string_view SeekStateName(SeekState state) noexcept {
    static constexpr std::array<std::string_view, 9> kNames = {
        "Prefix", "SkipLine", "SkipLF", "SkipAttributes", "ProtoVersion", "SoftwareVersion", "Comments", "LF", "Done"};
    const auto index = static_cast<std::size_t>(state);
    return index < kNames.size() ? kNames[index] : std::string_view{};
}

// The fields of one side's identification line.
struct SideFields {
    std::string& protocol_version;
    std::string& software_version;
    std::string& comments;
};

// One direction's scan over one payload. A step returns nothing to go on, or the call's result.
class SideScanner {
public:
    SideScanner(SideState& side, SideFields fields, std::string_view payload, bool server, bool keep) noexcept
        : side_(side), fields_(fields), payload_(payload), server_(server), keep_(keep) {}

    Result Run(const utils::LoggerPtr& logger) {
        while (pos_ < payload_.size()) {
            if (side_.line_budget == 0) return Result::NotFound;
            if (const std::optional<Result> result = RunStep(logger)) return *result;
        }
        return Result::NeedMoreData;
    }

private:
    // What a scanning step met: the bytes before the stop byte, and the stop byte if one was found.
    struct Scanned {
        std::string_view before;
        std::optional<unsigned char> stop;
    };

    std::optional<Result> RunStep(const utils::LoggerPtr& logger) {
        switch (side_.state) {
            case SeekState::Prefix: return MatchPrefix();
            case SeekState::SkipLine: return Charged(SkipToLineEnd(SeekState::SkipLF));
            case SeekState::SkipLF: return ExpectLf(SeekState::Prefix, std::nullopt);
            case SeekState::SkipAttributes: return Charged(SkipToLineEnd(SeekState::LF));
            case SeekState::ProtoVersion: return Charged(ProtoVersion());
            case SeekState::SoftwareVersion: return Charged(SoftwareVersion());
            case SeekState::Comments: return Charged(Comments());
            case SeekState::LF: return ExpectLf(SeekState::Done, Result::Finished);
            default:
                QARVO_LOG(logger, 4u, "Unexpected seek state [{}]", SeekStateName(side_.state));
                return Result::Failed;
        }
    }

    // Whatever a step that charges the budget decided, an exhausted budget ends the line.
    std::optional<Result> Charged(std::optional<Result> result) const {
        if (side_.line_budget == 0) return Result::NotFound;
        return result;
    }

    unsigned char Byte(std::size_t at) const noexcept { return static_cast<unsigned char>(payload_[at]); }

    // The prefix may be cut across payloads; its bytes are not charged.
    std::optional<Result> MatchPrefix() {
        if (side_.prefix_cursor < kPrefix.size() && Byte(pos_) == static_cast<unsigned char>(kPrefix[side_.prefix_cursor])) {
            ++pos_;
            ++side_.prefix_cursor;
            --side_.prefix_left;
            if (side_.prefix_left == 0) side_.state = keep_ ? SeekState::ProtoVersion : SeekState::SkipAttributes;
            return std::nullopt;
        }
        if (!server_) return Result::NotFound;  // a client's payload begins with its identification line
        side_.prefix_cursor = 0;
        side_.prefix_left = SideState::kPrefixLength;
        side_.state = SeekState::SkipLine;  // the mismatching byte is that line's first
        return std::nullopt;
    }

    // Looks at most at what the budget allows, consuming and charging up to the stop byte.
    Scanned Scan(const ByteClass& stops) {
        const std::size_t limit = static_cast<std::size_t>(
            std::min<std::uint64_t>(payload_.size() - pos_, side_.line_budget));
        const std::string_view window = payload_.substr(pos_, limit);
        std::size_t length = 0;
        while (length < window.size() && !stops.Has(static_cast<unsigned char>(window[length]))) ++length;
        const bool found = length < window.size();
        const std::size_t consumed = found ? length + 1 : length;
        pos_ += consumed;
        side_.line_budget -= consumed;
        if (!found) return {window, std::nullopt};
        return {window.substr(0, length), static_cast<unsigned char>(window[length])};
    }

    static bool IsLineEnd(unsigned char b) noexcept { return b == kCr || b == kNul; }
    // After a server's "1.99" a bare line feed ends the line.
    bool IsFieldLineEnd(unsigned char b) const noexcept {
        return side_.announced_1_99 ? (b == kLf || b == kNul) : IsLineEnd(b);
    }
    std::optional<Result> EndOfLine() {
        if (!side_.announced_1_99) {
            side_.state = SeekState::LF;
            return std::nullopt;
        }
        side_.state = SeekState::Done;
        return Result::Finished;
    }

    // Skips a line that is not kept (a server's banner line, or the fields when they are not kept).
    std::optional<Result> SkipToLineEnd(SeekState next) {
        const Scanned s = Scan(kControl);
        if (!s.stop) return std::nullopt;
        if (!IsLineEnd(*s.stop)) return Result::NotFound;
        side_.state = next;
        return std::nullopt;
    }

    std::optional<Result> ProtoVersion() {
        const Scanned s = Scan(kFieldStop);
        if (s.stop && *s.stop != kMinus && *s.stop != kNul) return Result::NotFound;
        fields_.protocol_version.append(s.before);
        if (!s.stop) return std::nullopt;
        side_.announced_1_99 = server_ && fields_.protocol_version == kVersion1_99;
        side_.state = SeekState::SoftwareVersion;
        return std::nullopt;
    }

    std::optional<Result> SoftwareVersion() {
        const Scanned s = Scan(kFieldStop);
        if (s.stop && *s.stop != kSpace && !IsFieldLineEnd(*s.stop)) return Result::NotFound;
        fields_.software_version.append(s.before);
        if (!s.stop) return std::nullopt;
        if (*s.stop == kSpace) {
            side_.state = SeekState::Comments;
            return std::nullopt;
        }
        return EndOfLine();
    }

    std::optional<Result> Comments() {
        const Scanned s = Scan(kControl);
        if (s.stop && !IsFieldLineEnd(*s.stop)) return Result::NotFound;
        fields_.comments.append(s.before);
        if (!s.stop) return std::nullopt;
        return EndOfLine();
    }

    // The line feed is not charged; what follows the identification line is not examined.
    std::optional<Result> ExpectLf(SeekState next, std::optional<Result> result) {
        if (Byte(pos_) != kLf) return Result::NotFound;
        ++pos_;
        side_.state = next;
        return result;
    }

    SideState& side_;
    SideFields fields_;
    std::string_view payload_;
    std::size_t pos_ = 0;
    bool server_;
    bool keep_;
};

Signature MakeSignature() {
    Signature signature;
    signature.ports = {22};
    signature.patterns.push_back(ContentPattern{"^SSH-", net::Direction::Undefined, PatternKey{kIpProtocolTcp}});
    return signature;
}

}  // namespace

DissectorInfo Dissector::GetDissectorInfo() { return DissectorInfo{kProtocolId, "ssh", "Secure Shell", 4, 1}; }

Dissector::Dissector(Config config, utils::LoggerPtr logger)
    : DissectorBase(kProtocolId, GetDissectorInfo().name, MakeSignature()),
      utils::LoggerProvider(std::move(logger)),
      config_(config),
      parameters_(dissect_utils::ParameterMessages::Standard("ssh")) {
    parameters_.Add<std::uint8_t>("ssh_max_number_of_packets_to_scan", config_.max_packets_to_scan,
                                  [](const std::uint8_t& value) { return value == 0; });
    parameters_.Add<bool>("ssh_keep_identification_string_attributes", config_.keep_identification_string_attributes);
    QARVO_LOG(logger_, 1u, "{} dissector was created.", GetName());
}

Dissector::Dissector(const IDissectorParametersProvider& provider) : Dissector(Config{}, provider.GetLogger()) {}

void Dissector::AllocateScratch(Scratch&) {}

Result Dissector::Dissect(const PacketInfo& packet, DissectArguments& arguments) const {
    auto* context = std::get_if<ParserContext>(arguments.context);
    if (context == nullptr) return Result::Failed;
    if (packet.data.empty()) return Result::NeedMoreData;
    // Counted over both directions; the count stops at the limit, so it never wraps.
    if (context->packets_seen >= config_.max_packets_to_scan) return Result::NotFound;
    ++context->packets_seen;

    ParserAttributes discarded;  // the fields are only written when they are kept
    ParserAttributes* attributes = &discarded;
    if (config_.keep_identification_string_attributes) {
        if (!context->attributes) context->attributes = std::make_unique<ParserAttributes>();
        attributes = context->attributes.get();
    }
    const bool server = packet.direction == net::Direction::Response;
    const Result result = DissectPacketData(net::AsText(packet.data), *context, *attributes, server);
    if (result != Result::Finished) return result;
    if (context->server.state != SeekState::Done || context->client.state != SeekState::Done)
        return Result::NeedMoreData;
    arguments.result->AddProtocol(kProtocolId);
    arguments.result->Finish();
    return Result::Finished;
}

Result Dissector::DissectPacketData(std::string_view payload, ParserContext& context, ParserAttributes& attributes,
                                    bool server) const {
    SideState& side = server ? context.server : context.client;
    if (side.state == SeekState::Done) return Result::NeedMoreData;
    SideFields fields = server ? SideFields{attributes.server_protocol_version, attributes.server_software_version,
                                            attributes.server_comments}
                               : SideFields{attributes.client_protocol_version, attributes.client_software_version,
                                            attributes.client_comments};
    SideScanner scanner(side, fields, payload, server, config_.keep_identification_string_attributes);
    return scanner.Run(logger_);
}

Result Dissector::AttributeRegister(std::string_view) { return parameters_.Attribute(logger_); }
Result Dissector::AttributeDeregister(std::string_view) { return parameters_.Attribute(logger_); }

Result Dissector::GetConfigParameter(std::string_view key, std::any& value) const {
    return parameters_.Get(key, value, logger_);
}

Result Dissector::SetConfigParameter(std::string_view key, const std::any& value) {
    return parameters_.Set(key, value, logger_);
}

DissectorContext Dissector::CreateParserContext() const {
    return DissectorContext{std::in_place_type<ParserContext>};
}

}  // namespace qarvo3::ssh
