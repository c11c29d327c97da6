/*
 * Drives TLS detection for a TCP flow: each payload goes through a TlsStreamParser built for that
 * call, while progress and findings stay in the flow's ParserContext. The first payload parsed
 * with Success claims the flow; from then on the ALPN protocol and the server name's service are
 * reported as the parser finds them. After the claim payload bytes are counted, and once the total
 * passes kMaxBytesAfterDetection the answer is Finished without further parsing.
 */
#include "dissectors/tls/dissector.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "dissectors/tls/tls_stream_parser.h"

namespace qarvo3::tls {

namespace {

constexpr std::uint16_t kTlsPort = 443;
// A record header: type 20 to 23, version 3.0 to 3.4, and the two length bytes.
constexpr std::string_view kRecordPattern = "^(?s)(\\x14|\\x15|\\x16|\\x17)\\x03(\\x04|\\x03|\\x02|\\x01|\\x00)..";

// The pattern's (?s) is needed because a length byte may be 0x0A, which a dot does not match by
// default.
Signature MakeSignature() {
    return Signature{{kTlsPort}, {ContentPattern{std::string(kRecordPattern), net::Direction::Undefined,
                                                 PatternKey{kIpProtocolTcp}}}};
}

dissect_utils::ParameterMessages Messages() {
    dissect_utils::ParameterMessages m = dissect_utils::ParameterMessages::Standard("tls");
    m.get_not_found = "Failed to get tls dissector parameter '[{}]'. Parameter not found.";
    m.set_refused = "Failed to get tls dissector parameter '[{}]'. Invalid size [{}].";
    m.set_type_mismatch = "Failed to get tls dissector parameter '[{}]'. Parameter type mismatch.";
    return m;
}

}  // namespace

// The base is built first and takes the logger argument by move, so the classifier check has to
// use logger_.
Dissector::Dissector(Config config, CasbClassifier::Ptr casb, utils::LoggerPtr logger)
    : DissectorKit(MakeSignature(), std::move(logger), Messages()),
      config_(config),
      casb_(RequireClassifier(std::move(casb), logger_)) {
    RegisterParameters();
    LogCreated();
}

void Dissector::RegisterParameters() {
    // The predicate is true for a value to refuse: 0 and 65536 are refused, 1 and 65535 are
    // accepted.
    parameters_.Add<std::uint64_t>("ssl_buffer_size_limit", config_.buffer_size_limit, [](const std::uint64_t& v) {
        return v == 0 || v > Config::kMaxBufferSizeLimit;
    });
    parameters_.Add<bool>("ssl_skip_malformed_packet", config_.skip_malformed_packet);
}

Result Dissector::Dissect(const PacketInfo& packet, DissectArguments& arguments) const {
    if (packet.data.empty() || packet.tuple == nullptr || packet.tuple->protocol != kIpProtocolTcp)
        return Result::NeedMoreData;
    ParserContext* const flow = ContextOf(arguments);
    if (flow == nullptr) return Result::Failed;
    ParserContext& context = *flow;
    ClassificationResult& result = *arguments.result;
    if (context.reported) {
        constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();
        // Summed in 64 bits and clamped, so the 32-bit counter cannot wrap back under the limit.
        // With 5000 bytes counted, a payload of 200 gives 5200, above 5120, and is not parsed. The
        // claiming payload itself is not counted.
        const std::uint64_t seen = std::uint64_t{context.bytes_after_detection} + packet.data.size();
        context.bytes_after_detection = static_cast<std::uint32_t>(std::min(seen, kMaxCount));
        if (context.bytes_after_detection > kMaxBytesAfterDetection) return Result::Finished;
    }

    TlsStreamParser parser(logger_, config_.buffer_size_limit, context);
    Result parsed = parser.ProcessData(packet.data, packet.direction);
    // Turned into Success before the claim below, so with this option a malformed payload can
    // claim the flow.
    if (parsed == Result::Malformed && config_.skip_malformed_packet) parsed = Result::Success;

    if (parsed == Result::Success && !context.reported) {
        context.reported = true;
        result.AddProtocol(kProtocolId);
        result.SetServerApplication(0);
    }
    // What the parser found is reported as soon as the flow is ours, also when a record goes on.
    if (!context.reported || (parsed != Result::Success && parsed != Result::NeedMoreData)) return parsed;
    // A matcher failure is logged by the classifier and answered like no service, on every
    // payload alike: failing the call would end the flow on one payload and not on another,
    // depending only on where the stream was cut. The name is asked again after the next parse.
    static_cast<void>(ReportNegotiatedProtocol(packet.direction, context, result));
    return parsed;
}

Result Dissector::ReportNegotiatedProtocol(net::Direction direction, ParserContext& context,
                                           ClassificationResult& result) const {
    // A protocol found in the client's hello waits in the context until a Response payload, which
    // lets the server's own choice replace it first.
    if (direction == net::Direction::Response && context.alpn_protocol && !context.alpn_reported) {
        context.alpn_reported = true;
        result.AddProvisionalProtocol(*context.alpn_protocol);
        result.SetServerApplication(0);
    }
    return GetClassifyByCasb(context, result);
}

Result Dissector::GetClassifyByCasb(const ParserContext& context, ClassificationResult& result) const {
    if (context.server_name.empty()) return Result::Success;
    ServiceId id = 0;
    const Result found = casb_->ClassifyUrl(TlsSni{}, context.server_name, id);
    if (found == Result::Failed) return Result::Failed;
    if (found != Result::Success) return Result::Success;
    // This runs on later payloads too; a service already at the front is neither logged nor set
    // again.
    if (!result.services.empty() && result.services.front() == id) return Result::Success;
    QARVO_LOG(logger_, 1u, "tls dissector detected service with ID {}.", id);
    result.SetService(id);
    return Result::Success;
}

}  // namespace qarvo3::tls
