/*
 * Recognises SSH when both sides have sent a complete identification line. Dissect counts the
 * payload and chooses where the fields go, DissectPacketData picks the side's state and strings by
 * direction, and a SideScanner runs the state machine over that one payload. Position, budget and
 * the 1.99 flag live in SideState and the field text in the attributes, so a line may be cut
 * anywhere between payloads. A server may send other lines first; a client may not.
 */
#include "dissectors/ssh/dissector.h"

#include "dissectors/dissect_utils/byte_classes.h"
#include "foundation/enum_names.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

namespace qarvo3::ssh {
namespace {

using dissect_utils::ByteClass;
using dissect_utils::kCr;
using dissect_utils::kLf;
using dissect_utils::kNul;
using dissect_utils::kSpace;
using dissect_utils::Scanned;

constexpr std::string_view kPrefix = "SSH-";
constexpr std::string_view kVersion1_99 = "1.99";
constexpr unsigned char kMinus = 0x2D;

constexpr const ByteClass& kControl = dissect_utils::kControlBytes;
// Both version fields end at the first of these bytes, and each step then decides which stop it
// accepts. A minus ends the protocol version but refuses the line when it turns up inside the
// software version.
constexpr ByteClass kFieldStop =
    ByteClass::Of([](unsigned b) { return dissect_utils::IsControlByte(b) || b == kSpace || b == kMinus; });

std::string_view SeekStateName(SeekState state) noexcept {
    static constexpr std::array kNames = {
        QARVO_ENUM_NAME(SeekState, Prefix),          QARVO_ENUM_NAME(SeekState, SkipLine),
        QARVO_ENUM_NAME(SeekState, SkipLF),          QARVO_ENUM_NAME(SeekState, SkipAttributes),
        QARVO_ENUM_NAME(SeekState, ProtoVersion),    QARVO_ENUM_NAME(SeekState, SoftwareVersion),
        QARVO_ENUM_NAME(SeekState, Comments),        QARVO_ENUM_NAME(SeekState, LF),
        QARVO_ENUM_NAME(SeekState, Done)};
    return NameOf(state, kNames);
}

// The fields of one side's identification line.
struct SideFields {
    // References into the attributes, so text appended while scanning one payload is still there
    // for the next.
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
        // With fields kept, "SSH-2.0-abc def" plus CR LF passes through Prefix, ProtoVersion
        // ("2.0"), SoftwareVersion ("abc"), Comments ("def") and LF. Of its 17 bytes 12 are
        // charged: the prefix and the line feed are free.
        while (pos_ < payload_.size()) {
            // Tested for every state, the uncharged ones included, so a side that has spent its
            // budget stays refused on later payloads.
            if (side_.line_budget == 0) return Result::NotFound;
            if (const std::optional<Result> result = RunStep(logger)) return *result;
        }
        return Result::NeedMoreData;
    }

private:
    std::optional<Result> RunStep(const utils::LoggerPtr& logger) {
        switch (side_.state) {
            case SeekState::Prefix: return MatchPrefix();
            case SeekState::SkipLine: return Charged(SkipToLineEnd(SeekState::SkipLF));
            // Returns to Prefix without a result, so the line after a server's banner line is
            // tried as the identification line in the same run.
            case SeekState::SkipLF: return ExpectLf(SeekState::Prefix, std::nullopt);
            case SeekState::SkipAttributes: return Charged(SkipToLineEnd(SeekState::LF));
            case SeekState::ProtoVersion: return Charged(ProtoVersion());
            case SeekState::SoftwareVersion: return Charged(SoftwareVersion());
            case SeekState::Comments: return Charged(Comments());
            case SeekState::LF: return ExpectLf(SeekState::Done, Result::Finished);
            default:
                // Done has no step of its own and would end here as Failed; DissectPacketData
                // returns before that can happen.
                QARVO_LOG(logger, 4u, "Unexpected seek state [{}]", SeekStateName(side_.state));
                return Result::Failed;
        }
    }

    // Whatever a step that charges the budget decided, an exhausted budget ends the line.
    std::optional<Result> Charged(std::optional<Result> result) const {
        // The step has already run as the argument, so this sees the budget after its scan. A step
        // that spends the last unit is refused even if it found its stop byte or finished the
        // line.
        if (side_.line_budget == 0) return Result::NotFound;
        return result;
    }

    unsigned char Byte(std::size_t at) const noexcept { return static_cast<unsigned char>(payload_[at]); }

    // The prefix may be cut across payloads; its bytes are not charged.
    std::optional<Result> MatchPrefix() {
        // Takes one byte per call. If a payload ends after "SS", the cursor stays at 2 and the
        // next payload must go on with "H-".
        if (side_.prefix_cursor < kPrefix.size() && Byte(pos_) == static_cast<unsigned char>(kPrefix[side_.prefix_cursor])) {
            ++pos_;
            ++side_.prefix_cursor;
            --side_.prefix_left;
            // Without kept fields the rest of the line is only skipped to its end: it is neither
            // split nor stored, and the 1.99 rule is not reached.
            if (side_.prefix_left == 0) side_.state = keep_ ? SeekState::ProtoVersion : SeekState::SkipAttributes;
            return std::nullopt;
        }
        if (!server_) return Result::NotFound;  // a client's payload begins with its identification line
        // Resets the prefix for the line after this one. The position is left alone on purpose:
        // for an empty banner line the mismatching byte is the CR itself, and SkipLine has to see
        // it.
        side_.prefix_cursor = 0;
        side_.prefix_left = SideState::kPrefixLength;
        side_.state = SeekState::SkipLine;  // the mismatching byte is that line's first
        return std::nullopt;
    }

    // Looks at most at what the budget allows, consuming and charging up to the stop byte.
    Scanned Scan(const ByteClass& stops) {
        const Scanned s = dissect_utils::ScanUntil(payload_.substr(pos_), stops, side_.line_budget);
        // The steps rely on the position ending up behind the stop byte: after a CR, ExpectLf
        // looks straight at the next byte.
        pos_ += s.consumed;
        side_.line_budget = static_cast<std::uint8_t>(side_.line_budget - s.consumed);  // consumed <= budget
        return s;
    }

    static bool IsLineEnd(unsigned char b) noexcept { return b == kCr || b == kNul; }
    // After a server's "1.99" a bare line feed ends the line.
    bool IsFieldLineEnd(unsigned char b) const noexcept {
        return side_.announced_1_99 ? (b == kLf || b == kNul) : IsLineEnd(b);
    }
    std::optional<Result> EndOfLine() {
        // Normally the CR or NUL just consumed must still be followed by a line feed. With the
        // flag set the line is already over, so the side finishes without the LF state.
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
        // No stop byte means the line goes on, so the state is kept and the next payload resumes
        // here. A stop other than CR or NUL, such as a bare line feed, refuses the line.
        if (!s.stop) return std::nullopt;
        if (!IsLineEnd(*s.stop)) return Result::NotFound;
        side_.state = next;
        return std::nullopt;
    }

    std::optional<Result> ProtoVersion() {
        const Scanned s = Scan(kFieldStop);
        if (s.stop && *s.stop != kMinus && *s.stop != kNul) return Result::NotFound;
        // Appended before the stop is tested, so a field cut between payloads is joined: "1." and
        // then "99-" give "1.99". The refusal above comes first, so a bad stop adds nothing.
        fields_.protocol_version.append(s.before);
        if (!s.stop) return std::nullopt;
        // Compares the whole collected field, which is complete only now that a stop was found. A
        // client's 1.99 does not set the flag.
        side_.announced_1_99 = server_ && fields_.protocol_version == kVersion1_99;
        side_.state = SeekState::SoftwareVersion;
        return std::nullopt;
    }

    std::optional<Result> SoftwareVersion() {
        const Scanned s = Scan(kFieldStop);
        if (s.stop && *s.stop != kSpace && !IsFieldLineEnd(*s.stop)) return Result::NotFound;
        fields_.software_version.append(s.before);
        if (!s.stop) return std::nullopt;
        // A space means comments follow; any other stop that passed the check above ends the line.
        if (*s.stop == kSpace) {
            side_.state = SeekState::Comments;
            return std::nullopt;
        }
        return EndOfLine();
    }

    std::optional<Result> Comments() {
        // Stops at control bytes only, so spaces and minus signs are ordinary text in comments.
        const Scanned s = Scan(kControl);
        if (s.stop && !IsFieldLineEnd(*s.stop)) return Result::NotFound;
        fields_.comments.append(s.before);
        if (!s.stop) return std::nullopt;
        return EndOfLine();
    }

    // The line feed is not charged; what follows the identification line is not examined.
    std::optional<Result> ExpectLf(SeekState next, std::optional<Result> result) {
        // Run guarantees a byte at this position. If the payload ended right after the CR, the
        // state waits and the first byte of the next payload is tested.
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

Dissector::Dissector(Config config, utils::LoggerPtr logger)
    : DissectorKit(MakeSignature(), std::move(logger)), config_(config) {
    AddPacketLimit(config_.max_packets_to_scan);
    parameters_.Add<bool>("ssh_keep_identification_string_attributes", config_.keep_identification_string_attributes);
    LogCreated();
}

Result Dissector::Dissect(const PacketInfo& packet, DissectArguments& arguments) const {
    ParserContext* context = ContextOf(arguments);
    if (context == nullptr) return Result::Failed;
    // Returned before counting, so segments without payload do not use up the limit.
    if (packet.data.empty()) return Result::NeedMoreData;
    if (!CountPacket(context->packets_seen, config_.max_packets_to_scan)) return Result::NotFound;

    ParserAttributes discarded;  // the fields are only written when they are kept
    ParserAttributes* attributes = &discarded;
    if (config_.keep_identification_string_attributes) {
        // Created once and then reused, because a later payload may continue a field that an
        // earlier one began.
        if (!context->attributes) context->attributes = std::make_unique<ParserAttributes>();
        attributes = context->attributes.get();
    }
    const bool server = packet.direction == net::Direction::Response;
    const Result result = DissectPacketData(net::AsText(packet.data), *context, *attributes, server);
    if (result != Result::Finished) return result;
    // One side's finished line is not enough; whichever side completes second triggers the report.
    if (context->server.state != SeekState::Done || context->client.state != SeekState::Done)
        return Result::NeedMoreData;
    return ReportFinished(*arguments.result);
}

Result Dissector::DissectPacketData(std::string_view payload, ParserContext& context, ParserAttributes& attributes,
                                    bool server) const {
    SideState& side = server ? context.server : context.client;
    // Whatever a side sends after its identification line is ignored while the other side is
    // awaited.
    if (side.state == SeekState::Done) return Result::NeedMoreData;
    SideFields fields = server ? SideFields{attributes.server_protocol_version, attributes.server_software_version,
                                            attributes.server_comments}
                               : SideFields{attributes.client_protocol_version, attributes.client_software_version,
                                            attributes.client_comments};
    SideScanner scanner(side, fields, payload, server, config_.keep_identification_string_attributes);
    return scanner.Run(logger_);
}

}  // namespace qarvo3::ssh
