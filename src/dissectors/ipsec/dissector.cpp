#include "dissectors/ipsec/dissector.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "foundation/byte_reader.h"

namespace qarvo3::ipsec {

namespace {

constexpr std::size_t kHeaderSize = 28;

// The fields of the fixed header that decide; flags, message id and length are not read.
struct IkeHeader {
    Spi initiator_spi{};
    Spi responder_spi{};
    std::uint8_t next_payload = 0;
    std::uint8_t major_version = 0;
    std::uint8_t exchange_type = 0;
};

bool ReadSpi(dissect_utils::ByteReader& reader, Spi& spi) {
    std::span<const std::uint8_t> bytes;
    if (!reader.Take(spi.size(), bytes)) return false;
    std::copy(bytes.begin(), bytes.end(), spi.begin());
    return true;
}

// The header at the start of the datagram, or after the four zero bytes of the NAT-traversal
// marker. A datagram too short for it gives nothing.
std::optional<IkeHeader> ReadHeader(net::Data datagram) {
    dissect_utils::ByteReader reader(datagram);
    std::uint32_t marker = 0;
    if (!reader.ReadU32Be(marker)) return std::nullopt;
    if (marker != 0) reader = dissect_utils::ByteReader(datagram);
    dissect_utils::ByteReader fields;
    if (!reader.Sub(kHeaderSize, fields)) return std::nullopt;
    IkeHeader header;
    std::uint8_t version = 0;
    const bool read = ReadSpi(fields, header.initiator_spi) && ReadSpi(fields, header.responder_spi) &&
                      fields.ReadU8(header.next_payload) && fields.ReadU8(version) &&
                      fields.ReadU8(header.exchange_type);
    if (!read) return std::nullopt;
    header.major_version = static_cast<std::uint8_t>(version >> 4);
    return header;
}

enum class Condition : std::uint8_t { None, ResponderSpiZero, InitiatorMatches, BothMatch };
enum class Action : std::uint8_t { None, RememberInitiator, RememberResponder, RememberBoth };

// One way a header plays its part in pairing a request with its response.
struct Row {
    std::uint8_t version;
    bool initiator;
    std::uint8_t exchange_type;
    std::uint8_t next_payload;
    Condition condition;
    Action action;
    Result result;
};

constexpr std::uint8_t kIdentityProtection = 2, kAggressive = 4, kIkeSaInit = 34, kIkeAuth = 35;
constexpr std::uint8_t kSa = 1, kKe = 4, kId = 5, kHash = 8, kSaV2 = 33, kSk = 46;

// The first row that fits the header decides; a header that fits none plays no part.
constexpr std::array<Row, 12> kRows = {{
    {1, true, kIdentityProtection, kSa, Condition::ResponderSpiZero, Action::RememberInitiator, Result::NeedMoreData},
    {1, true, kIdentityProtection, kKe, Condition::BothMatch, Action::None, Result::Finished},
    {1, true, kIdentityProtection, kId, Condition::None, Action::RememberBoth, Result::NeedMoreData},
    {1, true, kAggressive, kSa, Condition::ResponderSpiZero, Action::RememberInitiator, Result::NeedMoreData},
    {1, true, kAggressive, kHash, Condition::BothMatch, Action::None, Result::Finished},
    {1, false, kIdentityProtection, kSa, Condition::InitiatorMatches, Action::RememberResponder, Result::NeedMoreData},
    {1, false, kIdentityProtection, kId, Condition::BothMatch, Action::None, Result::Finished},
    {1, false, kAggressive, kSa, Condition::InitiatorMatches, Action::RememberResponder, Result::NeedMoreData},
    {2, true, kIkeSaInit, kSaV2, Condition::ResponderSpiZero, Action::RememberInitiator, Result::NeedMoreData},
    {2, true, kIkeAuth, kSk, Condition::None, Action::RememberBoth, Result::NeedMoreData},
    {2, false, kIkeSaInit, kSaV2, Condition::InitiatorMatches, Action::None, Result::Finished},
    {2, false, kIkeAuth, kSk, Condition::BothMatch, Action::None, Result::Finished},
}};

const Row* FindRow(const IkeHeader& header, bool initiator) {
    for (const Row& row : kRows)
        if (row.version == header.major_version && row.initiator == initiator &&
            row.exchange_type == header.exchange_type && row.next_payload == header.next_payload)
            return &row;
    return nullptr;
}

bool Matches(const std::optional<Spi>& kept, const Spi& spi) { return kept && *kept == spi; }

bool Holds(Condition condition, const IkeHeader& header, const ParserContext& context) {
    switch (condition) {
        case Condition::None: return true;
        case Condition::ResponderSpiZero: return header.responder_spi == Spi{};
        case Condition::InitiatorMatches: return Matches(context.initiator_spi, header.initiator_spi);
        case Condition::BothMatch:
            return Matches(context.initiator_spi, header.initiator_spi) &&
                   Matches(context.responder_spi, header.responder_spi);
    }
    return false;
}

void Apply(Action action, const IkeHeader& header, ParserContext& context) {
    if (action == Action::RememberInitiator || action == Action::RememberBoth)
        context.initiator_spi = header.initiator_spi;
    if (action == Action::RememberResponder || action == Action::RememberBoth)
        context.responder_spi = header.responder_spi;
}

Signature MakeSignature() {
    // IKEv1 first message; IKEv1 Identity Protection with an ID payload; IKEv2 IKE_SA_INIT and
    // IKE_AUTH requests. All but the first also after the NAT-traversal marker.
    const std::string expression = fmt::format(
        "{}|{}|{}|{}", "(^(?s).{8}\\x00{8}\\x01.[\\x02\\x04].{9,})", "(^(?s)(\\x00{4}){0,1}.{16}\\x05.\\x02.{9,})",
        "(^(?s)(\\x00{4}){0,1}.{8}\\x00{8}\\x21.\\x22[\\x08\\x18].{8,})",
        "(^(?s)(\\x00{4}){0,1}.{16}\\x2e.\\x23[\\x08\\x18].{8,})");
    Signature signature;
    signature.ports = {500, 4500};
    signature.patterns.push_back(ContentPattern{expression, net::Direction::Request, PatternKey{kIpProtocolUdp}});
    return signature;
}

}  // namespace

Dissector::Dissector(utils::LoggerPtr logger)
    : DissectorKit(MakeSignature(), std::move(logger),
                   dissect_utils::ParameterMessages::StandardWithPlainUnknownKey(kRow.name)) {
    LogCreated();
}

Result Dissector::Dissect(const PacketInfo& packet, DissectArguments& arguments) const {
    ParserContext* context = ContextOf(arguments);
    if (context == nullptr) return Result::Failed;
    if (packet.data.empty()) return Result::NeedMoreData;
    if (!CountPacket(context->packets_seen, kMaxPacketsToScan)) return Result::NotFound;

    const Result result = ProcessIkeHeader(packet, *context);
    if (result != Result::Finished) return result;
    if (context->reported) return Result::Finished;  // reported once
    context->reported = true;
    return ReportFinished(*arguments.result);
}

Result Dissector::ProcessIkeHeader(const PacketInfo& packet, ParserContext& context) {
    const std::optional<IkeHeader> header = ReadHeader(packet.data);
    if (!header) return Result::NeedMoreData;
    if (header->major_version != 1 && header->major_version != 2) return Result::NotFound;
    const Row* row = FindRow(*header, packet.direction == net::Direction::Request);
    if (row == nullptr) return Result::NeedMoreData;
    if (!Holds(row->condition, *header, context)) return Result::NotFound;
    Apply(row->action, *header, context);
    return row->result;
}

}  // namespace qarvo3::ipsec
