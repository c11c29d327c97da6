#pragma once

// What the line protocols (FTP, SMTP, IMAP, POP3) have in common: each recognises its flow from
// the first line of each side, a client line that begins with one of its commands and a server
// line that begins with one of its reply tokens, each ended by CR LF (or NUL LF) within a length
// budget. Nothing of the lines is kept but the short token.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "classifier/dissector.h"
#include "dissectors/dissect_utils/byte_classes.h"
#include "dissectors/dissect_utils/dissector_kit.h"
#include "dissectors/dissect_utils/line_side.h"
#include "dissectors/dissect_utils/token_set.h"
#include "foundation/byte_reader.h"
#include "foundation/enum_names.h"
#include "foundation/net.h"

namespace qarvo3::dissect_utils {

inline constexpr unsigned char kHyphen = 0x2D;

// A line dissector's per-flow state is two line sides and a few counters: under 64 bytes.
inline constexpr std::size_t kMaxLineContextBytes = 63;

// Ends a command, reply token or status word: every control byte, the blank and 0x7F up.
inline constexpr ByteClass kTokenStop = ByteClass::Of([](unsigned b) { return IsControlByte(b) || b == kSpace; });
// A server's reply code may also end in the hyphen of a multi-line reply.
inline constexpr ByteClass kReplyCodeStop = ByteClass::Of([](unsigned b) { return kTokenStop.Has(b) || b == kHyphen; });
// Ends the scan for the end of a line.
inline constexpr const ByteClass& kLineControl = kControlBytes;
// Ends an IMAP tag.
inline constexpr const ByteClass& kTagStop = kTokenStop;
// Ends a client line that broke the rules.
inline constexpr ByteClass kLineFeed = ByteClass::Of([](unsigned b) { return b == kLf; });

// The stop bytes allowed right after a token, as the end of a line, and right after a tag.
constexpr bool IsTokenDelimiter(unsigned char b) noexcept { return b == kNul || b == kCr || b == kSpace; }
constexpr bool IsLineEnd(unsigned char b) noexcept { return b == kNul || b == kCr; }
constexpr bool IsTagDelimiter(unsigned char b) noexcept { return b == kNul || b == kSpace; }

// True when one of the eight bytes is a line control byte (below 0x20, or 0x7F and up).
constexpr bool HasLineControl(std::uint64_t word) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    const std::uint64_t below_blank = (word - kOnes * kSpace) & ~word & kHigh;
    const std::uint64_t from_delete = ((word + kOnes) | word) & kHigh;
    return (below_blank | from_delete) != 0;
}

// ScanUntil with the line control class, eight bytes at a time while no word holds one: the text
// of lines is most of what a line dissector reads.
inline Scanned ScanLineText(std::string_view text, std::uint64_t window) noexcept {
    const std::string_view bounded = text.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(text.size(), window)));
    ByteReader reader(std::span(reinterpret_cast<const std::uint8_t*>(bounded.data()), bounded.size()));
    for (ByteReader probe = reader;; probe = reader) {
        std::uint64_t word = 0;
        if (!probe.ReadU64Le(word) || HasLineControl(word)) break;
        reader = probe;
    }
    const std::size_t skipped = reader.Position();
    Scanned rest = ScanUntil(bounded.substr(skipped), kLineControl, bounded.size() - skipped);
    rest.before = bounded.substr(0, skipped + rest.before.size());
    rest.consumed += skipped;
    return rest;
}

// A pattern for the prefilter: head, then the tokens as alternatives, then tail; on TCP.
inline ContentPattern LeadingTokenPattern(std::string_view head, std::span<const std::string_view> tokens,
                                          std::string_view tail, net::Direction direction) {
    return ContentPattern{std::string(head) + JoinAlternation(tokens) + std::string(tail), direction,
                          PatternKey{kIpProtocolTcp}};
}

// A reply code's class: the first digit is 4 (transient) or 5 (permanent failure).
constexpr bool IsNegativeReply(std::string_view code) noexcept {
    return !code.empty() && (code.front() == '4' || code.front() == '5');
}

// The name of a line state, for messages; "" for a value that is no enumerator.
template <class State>
constexpr std::string_view LineStateName(State state) noexcept {
    constexpr std::array kCommon = {QARVO_ENUM_NAME(State, Prefix), QARVO_ENUM_NAME(State, CR),
                                    QARVO_ENUM_NAME(State, LF), QARVO_ENUM_NAME(State, Done),
                                    QARVO_ENUM_NAME(State, SkipLine)};
    if (const std::string_view name = NameOf(state, kCommon); !name.empty()) return name;
    if constexpr (requires { State::Codeword; }) {
        constexpr std::array kCodeword = {QARVO_ENUM_NAME(State, Codeword)};
        if (const std::string_view name = NameOf(state, kCodeword); !name.empty()) return name;
    }
    if constexpr (requires { State::ReplyText; }) {
        constexpr std::array kReply = {QARVO_ENUM_NAME(State, ReplyText), QARVO_ENUM_NAME(State, ReplyLF),
                                       QARVO_ENUM_NAME(State, ReplyCode)};
        return NameOf(state, kReply);
    }
    return {};
}

// What a line protocol is made of besides its rules.
struct LineTables {
    std::span<const std::string_view> commands;  // the tokens that may begin a client line
    std::span<const std::string_view> replies;   // the tokens that may begin a server line
    Signature signature;                         // the protocol's ports and patterns
};

// The rules FTP and SMTP share: a reply answers the last accepted command, client errors are
// counted, a reply may run over several lines, and after a client error only a negative reply
// may follow (otherwise any reply code: a refusal still shows the protocol).
struct CommandReplyRules {
    static constexpr bool kTagged = false;
    static constexpr bool kRepliesToCommand = true;
    static constexpr bool kCountsClientErrors = true;
    static constexpr bool kMultiLineReplies = true;
    // Each line of a multi-line reply has the line budget; the reply as a whole at most this many
    // lines, so a banner file of a few dozen lines passes and an endless reply still ends.
    static constexpr std::uint8_t kMaxReplyLines = 32;
    static bool AcceptsReply(std::string_view code, bool error) noexcept { return !error || IsNegativeReply(code); }
};

// The rules IMAP and POP3 share: one line of each side, in either order.
struct SessionRules {
    static constexpr bool kRepliesToCommand = false;
    static constexpr bool kCountsClientErrors = false;
    static constexpr bool kMultiLineReplies = false;
};

// The line algorithm, shared by the four dissectors. Rules fixes what they do differently:
//   State, Config                  the protocol's SeekState and settings
//   kTagged                        a tag precedes the token (IMAP: Prefix is the tag, Codeword the token)
//   kRepliesToCommand              an accepted command re-arms the server's side, and a line completed
//                                  while a client error is pending re-arms both sides (FTP, SMTP)
//   kCountsClientErrors            client errors are counted against a limit (FTP, SMTP)
//   kMultiLineReplies              "NNN-" continuation lines up to the final "NNN " line (FTP, SMTP),
//                                  each with the line budget, kMaxReplyLines lines at most
//   kAfterNulToken                 the state after a NUL that ends a token
//   kScanLimit                     the longest run of line text one payload may carry without a control byte
//   AcceptsReply(token, error)     whether a server token in the set is accepted
//   kShortestLine                  the smallest line length "<name>_max_line_length" takes; none
//                                  when the line length has no key
//   Tables()                       the protocol's tokens and signature
// The packet limit and, where they are counted, the client-error limit are
// "<name>_max_number_of_packets_to_scan" and "<name>_max_number_of_client_errors_retries", 0
// refused. A protocol's Dissector is this class with its constructors.
template <ProtocolId Id, class Context, class Rules>
class LineDissector : public DissectorKit<Id, Context, kMaxLineContextBytes> {
    using Kit = DissectorKit<Id, Context, kMaxLineContextBytes>;

public:
    using State = typename Rules::State;
    using Config = typename Rules::Config;
    using Side = LineSide<State>;

    LineDissector(Config config, utils::LoggerPtr logger)
        : LineDissector(Rules::Tables(), config, std::move(logger)) {}
    explicit LineDissector(const IDissectorParametersProvider& provider)
        : LineDissector(Config{}, provider.GetLogger()) {}

    Result Dissect(const PacketInfo& packet, DissectArguments& arguments) const override {
        if (packet.data.empty()) return Result::NeedMoreData;
        Context* context = this->ContextOf(arguments);
        if (context == nullptr) return Result::Failed;
        // Counted over both directions; the count stops at the limit, so it never wraps.
        if (!Kit::CountPacket(context->packets_seen, config_.max_packets_to_scan)) return Result::NotFound;
        const Result result = DissectPacket(net::AsText(packet.data), *context, packet.direction == net::Direction::Response);
        if (result != Result::Finished) return result;
        if (context->server.state != State::Done || context->client.state != State::Done) return Result::NeedMoreData;
        return Kit::ReportFinished(*arguments.result);
    }

    // One direction's steps over one payload; server is true for the Response direction.
    Result DissectPacket(std::string_view payload, Context& context, bool server) const {
        Side& side = server ? context.server : context.client;
        if (side.state == State::Done) return Result::NeedMoreData;
        if (context.initial_budget == 0) {
            // Fixed for the flow at its first payload.
            context.initial_budget = InitialBudget();
            context.server.budget = context.initial_budget;
            context.client.budget = context.initial_budget;
        }
        return LineScan(*this, context, side, payload, server).Run();
    }

    const Config& GetConfig() const noexcept { return config_; }

protected:
    TokenSetDescr commands_;
    TokenSetDescr responses_;
    Config config_;

private:
    LineDissector(LineTables tables, Config config, utils::LoggerPtr logger)
        : Kit(std::move(tables.signature), std::move(logger)),
          commands_(tables.commands),
          responses_(tables.replies),
          config_(config) {
        const std::string name(Kit::kRow.name);
        if constexpr (Rules::kShortestLine.has_value())
            this->parameters_.template Add<std::uint64_t>(
                name + "_max_line_length", config_.max_line_length,
                [](const std::uint64_t& value) { return value < *Rules::kShortestLine; });
        this->AddPacketLimit(config_.max_packets_to_scan);
        if constexpr (Rules::kCountsClientErrors)
            this->parameters_.template Add<std::uint8_t>(name + "_max_number_of_client_errors_retries",
                                                         config_.max_client_errors_retries, RefuseZero<std::uint8_t>);
        this->LogCreated();
    }

    std::uint32_t InitialBudget() const noexcept {
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(config_.max_line_length, std::numeric_limits<std::uint32_t>::max()));
    }

    // The steps of one side over one payload. Each step consumes from the front of what is left
    // and charges it to the side's budget; NeedMoreData goes on to the next step.
    class LineScan {
    public:
        LineScan(const LineDissector& dissector, Context& context, Side& side, std::string_view payload,
                 bool server) noexcept
            : dissector_(dissector), context_(context), side_(side), rest_(payload), server_(server) {}

        Result Run() {
            while (!rest_.empty() && side_.budget != 0) {
                const Result result = Step();
                if (result != Result::NeedMoreData) return side_.budget == 0 ? Result::NotFound : result;
            }
            return side_.budget == 0 ? Result::NotFound : Result::NeedMoreData;
        }

    private:
        Result Step() {
            switch (side_.state) {
                case State::Prefix:
                    if constexpr (Rules::kTagged) return Tag();
                    else return Token();
                case State::CR: return LineText(State::LF);
                case State::LF: return LineFeed();
                default: return LaterStep();
            }
        }

        // The states of rarer paths, and those only some protocols have.
        Result LaterStep() {
            if (side_.state == State::SkipLine) return SkipLine();
            if constexpr (Rules::kTagged)
                if (side_.state == State::Codeword) return Token();
            if constexpr (Rules::kMultiLineReplies) {
                if (side_.state == State::ReplyText) return LineText(State::ReplyLF);
                if (side_.state == State::ReplyLF) return ContinuationLineFeed();
                if (side_.state == State::ReplyCode) return ContinuationCode();
            }
            QARVO_LOG(dissector_.logger_, 4u, "Unexpected seek state [{}]", LineStateName(side_.state));
            return Result::Failed;
        }

        std::uint64_t Window(std::uint64_t bound) const noexcept {
            return std::min<std::uint64_t>({rest_.size(), side_.budget, bound});
        }
        Scanned Scan(const ByteClass& stops, std::uint64_t window) noexcept {
            const Scanned scanned = ScanUntil(rest_, stops, window);
            Consume(scanned.consumed);
            return scanned;
        }
        void Consume(std::size_t count) noexcept {
            rest_.remove_prefix(count);
            side_.budget -= static_cast<std::uint32_t>(count);
        }
        bool PeekByte(unsigned char& byte) const noexcept {
            const ByteReader reader(std::span(reinterpret_cast<const std::uint8_t*>(rest_.data()), rest_.size()));
            std::uint8_t value = 0;
            if (!reader.PeekU8(value)) return false;
            byte = value;
            return true;
        }

        bool MultiLineServer() const noexcept { return Rules::kMultiLineReplies && server_; }

        // The command or reply token; it may arrive split over several payloads.
        Result Token() {
            const TokenSetDescr& set = server_ ? dissector_.responses_ : dissector_.commands_;
            const std::uint64_t room = set.max_token_length - side_.token_length + 1;
            const Scanned scanned = Scan(MultiLineServer() ? kReplyCodeStop : kTokenStop, Window(room));
            if (!scanned.stop) {
                if (scanned.consumed == room) return Error();  // longer than any token of the set
                Append(scanned.before);
                return Result::NeedMoreData;
            }
            const unsigned char stop = *scanned.stop;
            if (!IsTokenDelimiter(stop) && !(MultiLineServer() && stop == kHyphen)) return Error(stop);
            Append(scanned.before);
            if (!set.Contains(side_.Token())) return Error();
            if (server_ && !Rules::AcceptsReply(side_.Token(), context_.error)) return Error();
            if constexpr (Rules::kRepliesToCommand)
                if (!server_) context_.server.Rearm(context_.initial_budget);  // a reply must answer this command
            side_.state = AfterToken(stop);
            return Result::NeedMoreData;
        }

        void Append(std::string_view bytes) noexcept {
            // The window never lets the token grow past the longest of its set.
            for (const char c : bytes) side_.token[side_.token_length++] = AsciiUpper(c);
        }

        static State AfterToken(unsigned char stop) noexcept {
            if (stop == kSpace) return State::CR;
            if (stop == kCr) return State::LF;
            if constexpr (Rules::kMultiLineReplies)
                if (stop == kHyphen) return State::ReplyText;
            return Rules::kAfterNulToken;
        }

        // The rest of a line up to its CR or NUL.
        Result LineText(State next) {
            const Scanned scanned = ScanLineText(rest_, Window(Rules::kScanLimit + 1));
            Consume(scanned.consumed);
            if (!scanned.stop) return scanned.consumed == Rules::kScanLimit + 1 ? Error() : Result::NeedMoreData;
            if (!IsLineEnd(*scanned.stop)) return Error(*scanned.stop);
            side_.state = next;
            return Result::NeedMoreData;
        }

        // The LF that completes the line. It is not consumed: nothing after it is looked at.
        Result LineFeed() {
            side_.state = State::Done;
            unsigned char byte = 0;
            if (!PeekByte(byte) || byte != kLf) return Error();
            if constexpr (Rules::kRepliesToCommand) {
                if (context_.error) {
                    // The answer to a client error: both sides start again.
                    context_.server.Rearm(context_.initial_budget);
                    context_.client.Rearm(context_.initial_budget);
                    context_.error = false;
                }
            }
            return Result::Finished;
        }

        // The LF of a continuation line. Like the LF of a single line it is not charged; the next
        // line has the whole line budget, and the reply's line count bounds the reply.
        Result ContinuationLineFeed() {
            unsigned char byte = 0;
            if (!PeekByte(byte) || byte != kLf) return Error();
            if (++side_.reply_lines >= Rules::kMaxReplyLines) return Error();  // no room for the last line
            rest_.remove_prefix(1);
            side_.budget = context_.initial_budget;
            side_.state = State::ReplyCode;
            side_.code_matched = 0;
            return Result::NeedMoreData;
        }

        // The start of the next line of a multi-line reply, one byte per step: the reply's own
        // code followed by a blank (or CR) begins the last line, anything else is another
        // continuation line.
        Result ContinuationCode() {
            unsigned char byte = 0;
            if (!PeekByte(byte)) return Result::NeedMoreData;
            if (side_.code_matched < side_.token_length) {
                if (static_cast<char>(byte) != side_.token[side_.code_matched]) {
                    side_.state = State::ReplyText;
                    return Result::NeedMoreData;
                }
                Consume(1);
                ++side_.code_matched;
                return Result::NeedMoreData;
            }
            if (byte == kHyphen || IsTokenDelimiter(byte)) {
                Consume(1);
                side_.state = AfterToken(byte);
            } else {
                side_.state = State::ReplyText;
            }
            return Result::NeedMoreData;
        }

        // The tag before an IMAP command or status word; it is neither kept nor compared.
        Result Tag() {
            constexpr std::uint64_t kTagLimit = 8192;
            const Scanned scanned = Scan(kTagStop, Window(kTagLimit + 1));
            if (!scanned.stop) return scanned.consumed == kTagLimit + 1 ? Error() : Result::NeedMoreData;
            if (!IsTagDelimiter(*scanned.stop)) return Error(*scanned.stop);
            if constexpr (Rules::kTagged) side_.state = State::Codeword;
            return Result::NeedMoreData;
        }

        // A server line that breaks the rules ends the candidate; a client's error is answered
        // by the server's error reply, which the server's re-armed side then reads. last is the
        // byte the failing step consumed last, if any: an LF there has already ended the line.
        Result Error(std::optional<unsigned char> last = std::nullopt) {
            if (server_) return Result::NotFound;
            context_.error = true;
            if constexpr (Rules::kCountsClientErrors) {
                // Stops at the limit, so it never wraps.
                if (context_.client_errors >= dissector_.config_.max_client_errors_retries) return Result::NotFound;
                ++context_.client_errors;
            }
            if (context_.server.state == State::Done) {
                context_.server.Rearm(context_.initial_budget);
                side_.state = State::Done;
                return Result::Finished;
            }
            // The next command is read afresh, after the end of this line wherever it is cut.
            if (last == kLf) side_.Rearm(context_.initial_budget);
            else side_.state = State::SkipLine;
            return Result::NeedMoreData;
        }

        // The rest of a client line that broke the rules, charged to its budget like any line.
        Result SkipLine() {
            const Scanned scanned = Scan(kLineFeed, Window(std::numeric_limits<std::uint64_t>::max()));
            if (scanned.stop) side_.Rearm(context_.initial_budget);
            return Result::NeedMoreData;
        }

        const LineDissector& dissector_;
        Context& context_;
        Side& side_;
        std::string_view rest_;
        bool server_;
    };
};

}  // namespace qarvo3::dissect_utils
