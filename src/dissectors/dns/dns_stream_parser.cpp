/*
 * Walks a payload through a small state machine: optional TCP length prefix, header, section
 * sizes, questions and records, final size check. ProcessData picks the framing and runs
 * RunMessage per message, which repeats Step until the message is finished, refused or short of
 * bytes. The steps share the state, the header counts, the current body and an offset into it that
 * moves only past what has been read. Names feed the tunnel finder while they are parsed, and kept
 * queries and records go into the flow's context under one byte budget. A failed message is rolled
 * back from there, so BeginMessage has to run before anything is stored.
 */
#include "dissectors/dns/dns_stream_parser.h"

#include <array>

#include "foundation/enum_names.h"
#include "foundation/log_text.h"

namespace qarvo3::dns {
namespace {

// Both top bits set in a length byte mark a compression pointer; the mask below keeps the other 14
// bits of the two-byte value.
constexpr std::uint8_t kPointerBits = 0xC0;
constexpr std::uint16_t kPointerMask = 0x3FFF;
constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kClassNone = 254;
constexpr std::uint16_t kClassAny = 255;
constexpr std::uint16_t kTypeOpt = TypeNumber(ResourceRecordTypes::Opt);
constexpr std::uint8_t kOpcodeNotify = 4;
constexpr std::uint8_t kOpcodeUpdate = 5;
// Upper bound for the counts that InRange judges and for the questions of a request. Responses
// with an error code are not held to it.
constexpr std::uint16_t kMaxSectionCount = 256;
constexpr std::size_t kQuestionFixed = 4;
// Type 2, class 2, TTL 4 and data length 2 bytes, which follow the owner name of a record.
constexpr std::size_t kRecordFixed = 10;

// Built by its member initialisers alone: a value-initialised one was zeroed in full first.
std::unique_ptr<DecodedItems> NewDecodedItems() { return std::unique_ptr<DecodedItems>(new DecodedItems); }

// Zero is out of range on purpose: the header checks use this to ask whether a section is present
// and of plausible size.
bool InRange(std::uint16_t count) noexcept { return count >= 1 && count <= kMaxSectionCount; }

// Borrows the bytes without copying, so the view is valid only as long as the payload behind the
// label.
std::string_view LabelText(std::span<const std::uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// The empty result for an unknown value doubles as a validity test in LoadFromMetaInfo.
std::string_view StateName(State state) noexcept {
    static constexpr std::array kNames = {
        QARVO_ENUM_NAME(State, Start),         QARVO_ENUM_NAME(State, Http),
        QARVO_ENUM_NAME(State, Tcp),           QARVO_ENUM_NAME(State, Header),
        QARVO_ENUM_NAME(State, SectionsSize),  QARVO_ENUM_NAME(State, ParseSections),
        QARVO_ENUM_NAME(State, Finished)};
    return NameOf(state, kNames);
}

// The context and the saved directions are held by reference or handed to the base, so both must
// outlive the parser.
DnsStreamParser::DnsStreamParser(const utils::LoggerPtr& logger, std::uint64_t buffer_limit, ParserContext& context,
                                 stream::SavedDirections<MetaData>& saved)
    : BasicStreamParser(logger, saved, buffer_limit), context_(context), tunnel_finder_(logger) {}

// Holds what a later segment cannot supply again. With a message cut in SectionsSize, for example,
// the prefix and header are already consumed, so the size, counts and update flag exist only here.
// The section offset and the OPT flag are left out because sections are parsed only once the whole
// body is present. A field added here must be loaded below too.
void DnsStreamParser::SaveToMetaInfo(MetaData& saved) const noexcept {
    saved.state = state_;
    saved.message_size = message_size_;
    saved.questions = questions_;
    saved.answers = answers_;
    saved.authorities = authorities_;
    saved.additionals = additionals_;
    saved.update = update_;
}

void DnsStreamParser::LoadFromMetaInfo(const MetaData& saved) noexcept {
    state_ = saved.state;
    message_size_ = saved.message_size;
    questions_ = saved.questions;
    answers_ = saved.answers;
    authorities_ = saved.authorities;
    additionals_ = saved.additionals;
    update_ = saved.update;
    // An unknown state is only logged here; Step has no case for it and returns Failed, which ends
    // the message.
    if (StateName(state_).empty())
        QARVO_LOG(GetLogger(), 4u, "Invalid state [{}] during loading.", static_cast<unsigned>(state_));
}

Result DnsStreamParser::ProcessData(net::Data payload, net::Direction direction, std::uint8_t protocol,
                                    bool& tunnel) {
    framing_ = protocol;
    // Only TCP goes through the saved stream state. A datagram is used as it stands, and for the
    // same reason EndPayload is called for TCP alone.
    if (framing_ == kFramingTcp) {
        const Result stream = IsStream(payload, direction);
        if (stream != Result::Success) return stream;
    } else {
        current_ = payload;
    }
    bool decoded_one = false;
    Result result = Result::Success;
    for (;;) {
        result = RunMessage();
        if (result != Result::Success) break;
        decoded_one = true;
        // The flag is only ever raised, and read only after a message succeeded: labels of a
        // message that fails have been scored by then but do not reach the caller.
        tunnel = tunnel || tunnel_finder_.IsDetected();
        // Pipelined TCP messages: what follows a complete message starts the next one.
        if (framing_ != kFramingTcp || !HasData()) break;
        // RunMessage leaves the state at Finished. Without this reset the next round would run
        // FinishMessage again, succeed without consuming a byte and loop forever.
        state_ = State::Tcp;
        update_ = false;
    }
    if (framing_ == kFramingTcp) EndPayload();
    // What the complete messages showed stands: bytes after them that are not DNS, or that start a
    // message still cut, are that part's own matter (a failed one keeps nothing, a cut one waits).
    return decoded_one ? Result::Success : result;
}

// Runs also for a message resumed from an earlier segment. Taking fresh rollback marks is right
// then, because a cut message has not yet stored anything.
Result DnsStreamParser::RunMessage() {
    BeginMessage();
    for (;;) {
        const State before = state_;
        const Result result = Step();
        if (result != Result::Success) {
            // The steps that wait for more bytes all come before ParseSections, so a waiting
            // message has nothing to take back.
            if (result != Result::NeedMoreData) DropMessage();
            return result;
        }
        // The step that sets Finished does not end the loop, since the state before it was another
        // one; one more round runs FinishMessage. A step that succeeds without moving the state
        // also stops here rather than spinning.
        if (before == State::Finished || state_ == before) return result;
    }
}

Result DnsStreamParser::Step() {
    switch (state_) {
        case State::Start: return Start();
        // Reads no bytes: protocols 3 and 4 go from Start through here to Finished and succeed
        // without any decoding.
        case State::Http:
            state_ = State::Finished;
            return Result::Success;
        case State::Tcp: return GetTcpMessageSize();
        case State::Header: return CheckHeaderLayer();
        case State::SectionsSize: return CheckSectionsSize();
        case State::ParseSections: return ParseSections();
        case State::Finished: return FinishMessage();
    }
    QARVO_LOG(GetLogger(), 4u, "Invalid parsing state [{}].", StateName(state_));
    return Result::Failed;
}

Result DnsStreamParser::Start() {
    QARVO_LOG(GetLogger(), 1u, "Detected protocol [{}].", framing_);
    switch (framing_) {
        case kFramingUdp:
            // Besides refusing large datagrams, this bound lets CheckSectionsSize put the datagram
            // size into 16 bits without loss.
            if (current_.size() > kMaxUdpPayload) return Result::NotFound;
            state_ = State::Header;
            return Result::Success;
        case kFramingTcp: state_ = State::Tcp; return Result::Success;
        case 3:
        case 4: state_ = State::Http; return Result::Success;
        default:
            QARVO_LOG(GetLogger(), 1u, "Unsupported protocol [{}].", framing_);
            state_ = State::Finished;
            return Result::NotFound;
    }
}

// Reads the two-byte big-endian length, which does not count itself. Bytes 00 1D give 29: a
// 12-byte header and a 17-byte body. A prefix cut after one byte waits, with nothing consumed.
Result DnsStreamParser::GetTcpMessageSize() {
    const Result enough = EnsureData(kTcpPrefixSize);
    if (enough != Result::Success) {
        QARVO_LOG(GetLogger(), 1u, "Fragment TCP DNS Message size [{}].", current_.size());
        return enough;
    }
    dissect_utils::ByteReader reader(current_);
    reader.ReadU16Be(message_size_);
    QARVO_LOG(GetLogger(), 1u, "TCP DNS Message size [{}].", message_size_);
    // CheckSectionsSize later subtracts the header size from this value, so a smaller one would
    // wrap around to a huge body size.
    if (message_size_ < kHeaderSize) {
        QARVO_LOG(GetLogger(), 1u, "Invalid TCP DNS Message size [{}].", message_size_);
        return Result::NotFound;
    }
    // Consumed only once accepted and together with the state change, so that a resumed message
    // neither rereads nor skips the prefix.
    current_ = current_.subspan(kTcpPrefixSize);
    state_ = State::Header;
    return Result::Success;
}

Result DnsStreamParser::CheckHeaderLayer() {
    if (framing_ == kFramingTcp) {
        const Result enough = EnsureData(kHeaderSize);
        if (enough != Result::Success) return enough;
    } else if (current_.size() < kHeaderSize) {
        return Result::NotFound;  // a datagram is one message: never completed from the next
    }
    dissect_utils::ByteReader reader(current_);
    std::uint16_t id = 0;
    std::uint8_t flags1 = 0;
    std::uint8_t flags2 = 0;
    reader.ReadU16Be(id);
    reader.ReadU8(flags1);
    reader.ReadU8(flags2);
    reader.ReadU16Be(questions_);
    reader.ReadU16Be(answers_);
    reader.ReadU16Be(authorities_);
    reader.ReadU16Be(additionals_);
    if (id == 0) {
        QARVO_LOG(GetLogger(), 1u, "Invalid DNS ID[{}].", id);
        return Result::NotFound;
    }
    QARVO_LOG(GetLogger(), 1u, "QdCount [{}] AnCount [{}] NsCount [{}] ArCount [{}].", questions_, answers_,
              authorities_, additionals_);
    // The opcode is bits 3 to 6 of the first flag byte: 0x28 shifted right by 3 is 5, an UPDATE.
    // The flag is set for responses as well, because ClassAllowed needs it for their records too.
    const auto opcode = static_cast<std::uint8_t>((flags1 >> 3) & 0x0Fu);
    update_ = opcode == kOpcodeUpdate;
    const bool response = (flags1 & 0x80u) != 0;
    // A response is judged by its code and a request by its opcode; either failure means the
    // payload is not DNS, rather than malformed DNS.
    if (response ? !IsValidResponse(flags2 & 0x0Fu) : !IsValidRequest(opcode)) return Result::NotFound;
    current_ = current_.subspan(kHeaderSize);
    state_ = State::SectionsSize;
    return Result::Success;
}

// Opcodes 0, 1 and 5 pass with any counts once the questions are at most 256. The others pass when
// there are no questions and no authorities. Failing that, only NOTIFY (4) can still pass, with 1
// to 256 entries in some record section: one question and one answer is accepted, one question
// alone is not.
bool DnsStreamParser::IsValidRequest(std::uint8_t opcode) const {
    const bool no_question_or_authority = questions_ == 0 && authorities_ == 0;
    bool valid = false;
    bool notify_rule = false;
    if (questions_ > kMaxSectionCount)
        valid = false;
    else if (opcode > kOpcodeUpdate)
        valid = no_question_or_authority;
    else if (opcode == 0 || opcode == 1 || opcode == kOpcodeUpdate)
        valid = true;
    else if (no_question_or_authority)
        valid = true;
    else if (opcode == kOpcodeNotify)
        valid = notify_rule = InRange(answers_) || InRange(authorities_) || InRange(additionals_);
    if (!valid)
        QARVO_LOG(GetLogger(), 1u, "Invalid DNS Request Header.");
    else if (notify_rule)
        QARVO_LOG(GetLogger(), 1u, "Notify DNS Request Header Opcode [{}].", opcode);
    else
        QARVO_LOG(GetLogger(), 1u, "Update/Query DNS Request Header Opcode [{}].", opcode);
    return valid;
}

// Any error code passes whatever the counts are. With code 0 there must be 1 to 256 questions, and
// either one record section in range or all three empty: one question with 300 answers and nothing
// else fails, one question with no records passes.
bool DnsStreamParser::IsValidResponse(std::uint8_t rcode) const {
    const bool none_after = answers_ == 0 && authorities_ == 0 && additionals_ == 0;
    const bool valid = rcode != 0 || (InRange(questions_) && (InRange(answers_) || InRange(authorities_) ||
                                                              InRange(additionals_) || none_after));
    if (!valid) QARVO_LOG(GetLogger(), 1u, "Invalid DNS Response Header.");
    return valid;
}

Result DnsStreamParser::CheckSectionsSize() {
    if (framing_ != kFramingTcp) {
        // Gives the size of the whole datagram again, header included, as the OPT and final size
        // checks compare complete messages.
        message_size_ = static_cast<std::uint16_t>(current_.size() + kHeaderSize);
        body_ = current_;
        current_ = {};
    } else {
        // Cannot wrap, because GetTcpMessageSize refused lengths below the header size. The whole
        // body is awaited before any section is parsed, so ParseSections does not have to be
        // resumable.
        const std::size_t body_size = message_size_ - kHeaderSize;
        const Result enough = EnsureData(body_size);
        if (enough != Result::Success) {
            QARVO_LOG(GetLogger(), 1u, "Fragment TCP DNS Sections size [{}].", message_size_);
            return enough;
        }
        body_ = current_.first(body_size);
        current_ = current_.subspan(body_size);  // the next pipelined message, if any
    }
    section_offset_ = 0;
    state_ = State::ParseSections;
    return Result::Success;
}

Result DnsStreamParser::ParseSections() {
    for (std::uint16_t i = 0; i < questions_; ++i)
        if (CheckQuestionSection() != Result::Success) return Result::Malformed;
    // Summed and counted in 32 bits: three counts of 65535 make 196605, which a 16-bit counter
    // could not reach. Large counts are possible in error responses, and the loop stops at the
    // first record that does not fit the body.
    const std::uint32_t records = std::uint32_t{answers_} + authorities_ + additionals_;
    for (std::uint32_t i = 0; i < records; ++i) {
        const Result result = CheckAnswerSection();
        if (result != Result::Success) return result;
    }
    state_ = State::Finished;
    return Result::Success;
}

Result DnsStreamParser::FinishMessage() {
    // Has to wait until all records are read, since an OPT record among them lifts the 512-byte
    // limit. A 600-byte datagram passes with an accepted OPT and is malformed without one.
    if (framing_ == kFramingUdp && !opt_accepted_ && message_size_ > kMaxUdpMessage) {
        QARVO_LOG(GetLogger(), 4u, "Invalid UDP DNS messages size [{}] more MaxUdpDnsMessage [{}].", message_size_,
                  kMaxUdpMessage);
        return Result::Malformed;
    }
    return Result::Success;
}

bool DnsStreamParser::ClassAllowed(std::uint16_t record_class) const noexcept {
    return record_class == kClassIn || (update_ && (record_class == kClassNone || record_class == kClassAny));
}

// The owner name of a question or record into the name buffer; the reader is left after it.
Result DnsStreamParser::ReadOwnerName(dissect_utils::ByteReader& reader) {
    name_.clear();
    if (GetName(name_, section_offset_, body_.size()) != Result::Success) return Result::Malformed;
    // GetName reads through a reader of its own and moves only the section offset, so the caller's
    // reader is rebuilt over the whole body and placed there.
    reader = dissect_utils::ByteReader(body_);
    reader.Skip(section_offset_);
    return Result::Success;
}

Result DnsStreamParser::CheckQuestionSection() {
    dissect_utils::ByteReader reader;
    if (ReadOwnerName(reader) != Result::Success) return Result::Malformed;
    std::uint16_t type = 0;
    std::uint16_t record_class = 0;
    if (!reader.ReadU16Be(type) || !reader.ReadU16Be(record_class)) {
        QARVO_LOG(GetLogger(), 4u, "Fragment Dns Query Fields.");
        return Result::Malformed;
    }
    // For an UPDATE this accepts NONE and ANY as well, following the flag taken from the header.
    if (!ClassAllowed(record_class)) return Result::Malformed;
    QARVO_LOG(GetLogger(), 1u, "Emplace query name [{}] type [{}]", LogText{name_.View()}, TypeName(type));
    tunnel_finder_.CheckRecordType(type);
    // Closes the scoring of this question before the next name adds its labels.
    tunnel_finder_.SummarizeByRecord();
    StoreQuery(type);
    section_offset_ += kQuestionFixed;
    return Result::Success;
}

Result DnsStreamParser::CheckAnswerSection() {
    dissect_utils::ByteReader reader;
    if (ReadOwnerName(reader) != Result::Success) return Result::Malformed;
    std::uint16_t type = 0;
    std::uint16_t record_class = 0;
    std::uint32_t ttl = 0;
    std::uint16_t data_length = 0;
    if (!reader.ReadU16Be(type) || !reader.ReadU16Be(record_class) || !reader.ReadU32Be(ttl) ||
        !reader.ReadU16Be(data_length)) {
        QARVO_LOG(GetLogger(), 4u, "Fragment ResourceRecord size [{}].", section_offset_ + kRecordFixed);
        return Result::Malformed;
    }
    // An OPT record carries the sender's UDP payload size in the class field, so the class test
    // would refuse valid ones.
    if (type != kTypeOpt && !ClassAllowed(record_class)) return Result::Malformed;
    // Guarantees that the record's data lies inside the body, which makes the end computed below a
    // valid offset.
    if (reader.Remaining() < data_length) {
        QARVO_LOG(GetLogger(), 4u, "Fragment ResourceRecord Type [{}] Class [{}] Ttl [{}] size [{}].", TypeName(type),
                  record_class == kClassIn ? "Internet" : "", ttl, data_length);
        return Result::Malformed;
    }
    section_offset_ += kRecordFixed;
    record_length_ = data_length;
    record_end_ = section_offset_ + data_length;
    // An UPDATE deletes with records of class NONE or ANY and no data: nothing to decode, but
    // the points of its owner name are judged as its own, not carried to the next record.
    if (update_ && data_length == 0 && record_class != kClassIn) {
        tunnel_finder_.SummarizeByRecord();
        section_offset_ = record_end_;
        return Result::Success;
    }
    const Result result = type == kTypeOpt ? ParseRecordDataOpt(record_class, TypeOpt{ttl}, data_length)
                                           : ParseRecordData(type, ttl, data_length);
    if (result == Result::Success && type != kTypeOpt) tunnel_finder_.SummarizeByRecord();
    // Moves by the declared length, not by what the decoder read, so the next record starts at the
    // right place even if some data was left unread.
    section_offset_ = record_end_;
    return result;
}

Result DnsStreamParser::ParseRecordDataOpt(std::uint16_t udp_payload_size, TypeOpt opt, std::uint16_t data_length) {
    QARVO_LOG(GetLogger(), 1u,
              "Record type OPT UDP Payload size [{}] RCODE [{}] EDNS0 Version [{}] Z Field [{:#x}] Data length [{}].",
              udp_payload_size, opt.ExtendedRcode(), opt.Version(), opt.Flags(), data_length);
    // Z is the low 15 bits of the flags; the top bit is not tested, so flags of 0x8000 are
    // accepted and 0x0001 is malformed.
    if (opt.Z() != 0) {
        QARVO_LOG(GetLogger(), 4u, "Invalid EDNS Z field value.");
        return Result::Malformed;
    }
    // The advertised size limits datagrams only: over TCP any answer size is valid.
    if (framing_ == kFramingUdp && udp_payload_size < message_size_) {
        QARVO_LOG(GetLogger(), 4u, "Invalid DNS messages size [{}] more Extended DNS message size [{}].",
                  message_size_, udp_payload_size);
        return Result::Malformed;
    }
    opt_accepted_ = true;
    return Result::Success;
}

Result DnsStreamParser::GetName(NameText& name, std::size_t& offset, std::size_t end) {
    // The caller's offset is changed only on success, when it moves past the name as stored in
    // place, not past a pointer's target.
    std::size_t after = offset;
    if (ParseName(name, offset, end, after) != Result::Success) {
        QARVO_LOG(GetLogger(), 4u, "Wrong Parse Name for Section [{}].", StateName(state_));
        return Result::Malformed;
    }
    tunnel_finder_.SummarizeByName();
    if (name.size() > kMaxNameText) {
        QARVO_LOG(GetLogger(), 4u, "Too long hostname.");
        return Result::Malformed;
    }
    QARVO_LOG(GetLogger(), 1u, "Parsed name [{}].", LogText{name.View()});
    offset = after;
    return Result::Success;
}

// Iterative: a pointer may only lead backwards, before itself, and every pointer narrows what
// the rest of the name may read to the bytes before that pointer. Hops, labels and the wire
// length are bounded, so a name costs a small fixed time and no stack whatever the message.
Result DnsStreamParser::ParseName(NameText& name, std::size_t offset, std::size_t end, std::size_t& after) {
    if (offset > body_.size() || end > body_.size()) {
        QARVO_LOG(GetLogger(), 4u, "Name contains a invalid offset [{}] for data size [{}].", offset, body_.size());
        return Result::Malformed;
    }
    // The span starts at the body's first byte, so reader positions are body offsets and can be
    // compared with pointer targets.
    dissect_utils::ByteReader reader(body_.first(end));
    reader.Skip(offset);
    bool jumped = false;
    std::size_t hops = 0;
    std::size_t labels = 0;
    std::size_t wire_length = 1;  // the root label
    for (std::size_t count = 1;; ++count) {
        std::uint8_t length = 0;
        if (!reader.ReadU8(length)) {
            QARVO_LOG(GetLogger(), 4u, "Not enough data for parsing label name length with count [{}].", count);
            return Result::Malformed;
        }
        if (length == 0) {
            // After a jump the end was already fixed at the first pointer; taking the position
            // here would send the caller back to the target.
            if (!jumped) after = reader.Position();
            return Result::Success;
        }
        const bool pointer = (length & kPointerBits) == kPointerBits;
        // A nonzero length byte needs at least one byte after it. This also covers the second byte
        // of a pointer, so the read of it below cannot fail.
        if (reader.Empty()) {
            QARVO_LOG(GetLogger(), 4u, "Data is empty for {} with count [{}].", pointer ? "reference" : "label name",
                      count);
            return Result::Malformed;
        }
        if (pointer) {
            const std::size_t pointer_at = reader.Position() - 1;
            std::uint8_t low = 0;
            reader.ReadU8(low);
            const std::size_t value = ((std::size_t{length} << 8) | low) & kPointerMask;
            if (value < kHeaderSize) {
                QARVO_LOG(GetLogger(), 4u, "Substract overflow on reference offset size [{}] and header size [{}].",
                          value, kHeaderSize);
                return Result::Malformed;
            }
            // Pointers count from the start of the message, while the body begins after the
            // 12-byte header. Bytes C0 0C give 12, which is body offset 0, the first question's
            // name. Values below 12 would point into the header and are refused above.
            const std::size_t target = value - kHeaderSize;
            // The target must lie at least two bytes before the pointer: for a pointer at 17,
            // target 15 passes and 16 fails.
            if (target + 2 > pointer_at) {
                QARVO_LOG(GetLogger(), 4u, "Name contains a pointer that loops with count [{}] referenceOffset [{}].",
                          count, target);
                return Result::Malformed;
            }
            if (++hops > kMaxPointerHops) {
                QARVO_LOG(GetLogger(), 4u, "Name follows more than [{}] compression pointers.", kMaxPointerHops);
                return Result::Malformed;
            }
            if (!jumped) after = reader.Position();
            jumped = true;
            // Cutting the view off at this pointer is what ends every chain: the next pointer is
            // found before this one and must itself lead further back.
            reader = dissect_utils::ByteReader(body_.first(pointer_at));
            reader.Skip(target);
            continue;
        }
        if (++labels > kMaxLabelsPerName) {
            QARVO_LOG(GetLogger(), 4u, "Offset [{}] or label count [{}] is overflow.", reader.Position() - 1,
                      labels + 1);
            return Result::Malformed;
        }
        std::span<const std::uint8_t> label;
        if (!reader.Take(length, label)) {
            QARVO_LOG(GetLogger(), 4u,
                      "Not enough data [{}] for label name length [{}] label name length byte [{:#x}] with count [{}].",
                      reader.Remaining(), length, length, count);
            return Result::Malformed;
        }
        wire_length += std::size_t{length} + 1;
        if (wire_length > kMaxNameWireLength) {
            QARVO_LOG(GetLogger(), 4u, "Too long hostname.");
            return Result::Malformed;
        }
        const std::string_view text = LabelText(label);
        tunnel_finder_.AddLabel(text);
        QARVO_LOG(GetLogger(), 1u, "Label size [{}] Name [{}].", length, LogText{text});
        // Never short: the wire length above bounds the text below the buffer's size.
        if (!name.AppendLabel(text)) {
            QARVO_LOG(GetLogger(), 4u, "Too long hostname.");
            return Result::Malformed;
        }
    }
}

// Records how much the flow already held, so DropMessage can return to it. The OPT flag is cleared
// because each message needs its own OPT record to exceed the plain UDP size.
void DnsStreamParser::BeginMessage() noexcept {
    section_offset_ = 0;
    opt_accepted_ = false;
    added_records_ = 0;
    queries_before_ = context_.decoded ? context_.decoded->queries.size() : 0;
    bytes_before_ = context_.decoded ? context_.decoded->bytes : 0;
}

// A message that failed keeps nothing: what it stored is taken back, newest first.
void DnsStreamParser::DropMessage() noexcept {
    if (!context_.decoded) return;
    DecodedItems& decoded = *context_.decoded;
    while (added_records_ > 0) {
        // Each stored record was appended to its key's list, so going through the keys backwards
        // makes the last element the right one to remove. For keys 1, 28, 1 the second record of
        // key 1 goes first, then 28, then the first of key 1.
        const auto entry = decoded.records.find(added_keys_[--added_records_]);
        entry->second.pop_back();
        if (entry->second.empty()) decoded.records.erase(entry);
        --decoded.record_count;
    }
    // Queries are only appended while a message is parsed, so cutting the list to its former
    // length removes exactly this message's.
    decoded.queries.resize(queries_before_);
    decoded.bytes = bytes_before_;
}

void DnsStreamParser::StoreQuery(std::uint16_t type) {
    if (!context_.decoded) context_.decoded = NewDecodedItems();
    DecodedItems& decoded = *context_.decoded;
    const std::size_t bytes = sizeof(QueryRecord) + kept_bytes::Text(name_.size());
    // A query over the count or byte limit is left out silently: the message still succeeds, and
    // its name has already been scored.
    if (decoded.queries.size() >= DecodedItems::kMaxQueries || BudgetUsed() + bytes > DecodedItems::kMaxBytes) return;
    decoded.bytes += bytes;
    decoded.queries.reserve(decoded.queries.size() + 1);  // exact growth: the budget is what is held
    decoded.queries.push_back(QueryRecord{name_.ToString(), type});
}

// Zero can only mean that the record is not kept, as an accepted one costs at least its own size.
// The first record of a key also pays for the map entry, later ones under that key do not.
std::size_t DnsStreamParser::KeptRecordBytes(std::uint16_t key, std::size_t stored) const noexcept {
    using Entry = decltype(DecodedItems::records)::value_type;
    const DecodedItems* decoded = context_.decoded.get();
    const bool new_key = decoded == nullptr || !decoded->records.contains(key);
    // A new key's entry, and the block header of the vector its records go into.
    const std::size_t entry = new_key ? sizeof(Entry) + kept_bytes::Block(1) : 0;
    const std::size_t bytes = sizeof(ResourceRecord) + kept_bytes::Text(name_.size()) + stored + entry;
    const std::size_t count = decoded != nullptr ? decoded->record_count : 0;
    return count >= DecodedItems::kMaxRecords || BudgetUsed() + bytes > DecodedItems::kMaxBytes ? 0 : bytes;
}

// The kept items, and on a TCP flow the block its cut messages wait in: the one budget bounds
// what the flow holds apart from the bytes of a cut message.
std::size_t DnsStreamParser::BudgetUsed() const noexcept {
    // Charged on every call instead of being added to the stored byte count, so it applies only
    // while the block exists.
    const std::size_t saved = context_.meta ? kept_bytes::Block(sizeof(*context_.meta)) : 0;
    return saved + (context_.decoded ? context_.decoded->bytes : 0);
}

void DnsStreamParser::Store(std::uint16_t key, std::size_t stored, ResourceRecord&& record) {
    // Measured before the map is touched: once the key is inserted, the cost of its new entry
    // would no longer be counted.
    const std::size_t bytes = KeptRecordBytes(key, stored);
    if (bytes == 0) return;
    if (!context_.decoded) context_.decoded = NewDecodedItems();
    DecodedItems& decoded = *context_.decoded;
    auto entry = decoded.records.find(key);
    if (entry == decoded.records.end()) {
        decoded.records.reserve(decoded.records.size() + 1);
        entry = decoded.records.emplace(key, std::vector<ResourceRecord>{}).first;
    }
    // Sets the owner name for every record type in one place. The name buffer must still hold it,
    // so names inside record data have to be decoded into another buffer.
    std::visit([this](auto& kept) { kept.name = name_.ToString(); }, record);
    entry->second.reserve(entry->second.size() + 1);
    entry->second.push_back(std::move(record));
    ++decoded.record_count;
    decoded.bytes += bytes;
    // Stays within the array: the flow's record count, which includes this message's records, was
    // below the array's size when the record was accepted.
    added_keys_[added_records_++] = key;
}

}  // namespace qarvo3::dns
