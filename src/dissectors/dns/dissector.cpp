#include "dissectors/dns/dissector.h"

#include <utility>

#include "dissectors/dns/dns_stream_parser.h"

namespace qarvo3::dns {

// Stored inline in every flow record (the kit checks its size): the cut-message state and the
// kept items are on the heap. The budget covers the kept items and the block a TCP flow's cut
// messages wait in.
static_assert(sizeof(ParserContext) + kept_bytes::Block(sizeof(DecodedItems)) + DecodedItems::kMaxBytes < 1024,
              "what a DNS flow keeps, apart from the bytes of a cut TCP message, stays under 1 KB");

namespace {

constexpr std::uint64_t kMaxBufferSizeLimit = 65535;

// Pattern texts as they are written, each backslash one character of the expression.
constexpr std::string_view kTcpPattern =
    R"(^(?s)....[\x00\x01\x08-\x11\x18\x19\x24\x28][\x00\x01\x10\x20\x30]\x00[\x01-\xFF]\x00.\x00.\x00.(\x00)?.[\w\-]{1,2176}.{0,2176}(\x00..\x00\x01)?)";
constexpr std::string_view kUdpPattern =
    R"(^(?s)..[\x00\x01\x08-\x11\x18\x19\x24\x28][\x00\x01\x10\x20\x30]\x00[\x01-\xFF]\x00.\x00.\x00.(\x00)?.[\w\-]{1,2176}.{0,2176}(\x00..\x00\x01)?$)";

// The UDP expression on a payload of at most kUdpShortSize bytes: after the header, the repeats
// and the optional tail can always take up the rest up to the end, so only the byte after the
// header (or after a zero byte there) and one name byte after it decide. Beyond that size the
// length of the name's first run of name bytes decides as well.
constexpr std::string_view kUdpShortPattern =
    R"(^(?s)..[\x00\x01\x08-\x11\x18\x19\x24\x28][\x00\x01\x10\x20\x30]\x00[\x01-\xFF]\x00.\x00.\x00.(\x00)?.[\w\-])";
constexpr std::size_t kUdpShortSize = kHeaderSize + 2 + 2176;

Signature MakeSignature() {
    Signature signature;
    signature.ports = {53, 853, 1253};
    signature.patterns.push_back(
        ContentPattern{std::string(kTcpPattern), net::Direction::Request, PatternKey{kIpProtocolTcp}});
    for (const PatternKey key : {PatternKey{kIpProtocolUdp}, PatternKey{protocols::kHttp1}, PatternKey{protocols::kHttp2}})
        signature.patterns.push_back(ContentPattern{std::string(kUdpPattern), net::Direction::Request, key,
                                                    std::string(kUdpShortPattern), kUdpShortSize});
    return signature;
}

dissect_utils::ParameterMessages Messages() {
    dissect_utils::ParameterMessages m = dissect_utils::ParameterMessages::Standard("dns");
    m.set_refused = "Failed to get dns dissector parameter '[{}]'. Invalid size [{}].";
    m.set_type_mismatch = "Failed to get dns dissector parameter '[{}]'. Parameter type mismatch.";
    return m;
}

}  // namespace

Dissector::Dissector(Config config, utils::LoggerPtr logger)
    : DissectorKit(MakeSignature(), std::move(logger), Messages()),
      config_(config) {
    parameters_.Add<std::uint64_t>("dns_buffer_size_limit", config_.buffer_size_limit, [](const std::uint64_t& value) {
        return value == 0 || value > kMaxBufferSizeLimit;
    });
    parameters_.Add<bool>("dns_skip_malformed_packet", config_.skip_malformed_packet);
    LogCreated();
}

Result Dissector::Parse(const PacketInfo& packet, ParserContext& context, bool& tunnel) const {
    // Payload handed back by a carrying protocol is one message, as a datagram is.
    const std::uint8_t framing = packet.common_protocol_id != 0 ? kFramingUdp
                                 : packet.tuple != nullptr      ? packet.tuple->protocol
                                                                : kFramingUdp;
    if (framing == kFramingTcp) {
        // By its member initialisers alone: value-initialising it zeroed it in full first.
        if (!context.meta) context.meta.reset(new stream::SavedDirections<MetaData>);
        DnsStreamParser parser(logger_, config_.buffer_size_limit, context, *context.meta);
        return parser.ProcessData(packet.data, packet.direction, framing, tunnel);
    }
    // A datagram is never completed from another: only a TCP payload ever reaches the saved
    // units, so a datagram's parser gets an empty set of this call's own, never a shared one.
    stream::SavedDirections<MetaData> unused;
    DnsStreamParser parser(logger_, config_.buffer_size_limit, context, unused);
    return parser.ProcessData(packet.data, packet.direction, framing, tunnel);
}

Result Dissector::Dissect(const PacketInfo& packet, DissectArguments& arguments) const {
    ParserContext* context = ContextOf(arguments);
    if (context == nullptr) return Result::Failed;
    if (packet.data.empty()) return Result::NeedMoreData;
    ClassificationResult& result = *arguments.result;
    if (context->detected && ++context->packets_since_detection > kPacketsAfterDetection) {
        result.MarkClassified();
        return Result::Finished;
    }
    bool tunnel = false;
    Result parsed = Parse(packet, *context, tunnel);
    if (parsed == Result::Malformed && config_.skip_malformed_packet) parsed = Result::Success;
    if (parsed != Result::Success) {
        // Garbage before the flow is DNS only says it is not DNS.
        return parsed == Result::Malformed && !context->detected ? Result::NotFound : parsed;
    }
    if (!context->detected) {
        context->detected = true;
        result.AddProtocol(kProtocolId);
        result.AddService(0);
        result.SetClientApplication(0);
        result.SetServerApplication(0);
    }
    if (!tunnel) return Result::Success;
    result.AddProtocol(protocols::kDnsTunnel);
    result.MarkClassified();
    return Result::Finished;
}

}  // namespace qarvo3::dns

namespace qarvo3::dns_tunnel {

Dissector::Dissector(dns::Config config, utils::LoggerPtr logger)
    : DissectorKit(Signature{}, std::move(logger)), config_(config) {
    LogCreated();
}

Result Dissector::Dissect(const PacketInfo&, DissectArguments&) const {
    QARVO_LOG(logger_, 4u, "Dissector {} should not be invoced.", GetName());
    return Result::Failed;
}

Result Dissector::NoAttributes() const {
    QARVO_LOG(logger_, 4u, "{} dissector does not have supported attributes.", GetName());
    return Result::NotFound;
}

Result Dissector::NoParameters() const {
    QARVO_LOG(logger_, 4u, "{} dissector does not have supported configuration parameters.", GetName());
    return Result::NotFound;
}

Result Dissector::AttributeRegister(std::string_view) { return NoAttributes(); }
Result Dissector::AttributeDeregister(std::string_view) { return NoAttributes(); }
Result Dissector::GetConfigParameter(std::string_view, std::any&) const { return NoParameters(); }
Result Dissector::SetConfigParameter(std::string_view, const std::any&) { return NoParameters(); }

}  // namespace qarvo3::dns_tunnel
