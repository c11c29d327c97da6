#include "dissectors/http2/dissector.h"

#include <algorithm>
#include <utility>

#include "dissectors/http2/parser_event.h"
#include "dissectors/http_common/browser_detector.h"

namespace qarvo3::http2 {

namespace {

// The whole client connection preface at the very start of the payload.
constexpr const char* kPrefacePattern = "^PRI \\* HTTP\\/2\\.0\\r\\n\\r\\nSM\\r\\n\\r\\n";

Signature MakeSignature() {
    Signature signature;
    signature.ports = {80, 443, 8080};
    signature.patterns.push_back({kPrefacePattern, net::Direction::Request, PatternKey{kIpProtocolTcp}});
    return signature;
}

void ReleaseCompleted(ParserContext& context) {
    ReleaseCompletedStreams(context);
    context.buffers->ClearBufferList();
}

}  // namespace

Dissector::Dissector(FieldSizeLimitParameterValue field_size_limit, CasbClassifier::Ptr casb,
                     utils::LoggerPtr logger)
    : DissectorKit(MakeSignature(), std::move(logger), dissect_utils::ParameterMessages::Http(kRow.name)),
      field_size_limit_(field_size_limit),
      // The classifier is checked first: without it no browser database is built.
      browser_scanner_((RequireClassifier(casb, logger_), http::CreateBrowserScanner(logger_))),
      casb_(std::move(casb)) {
    parameters_.Add<FieldSizeLimitParameterValue>("http2_field_size_limit", field_size_limit_);
    LogCreated();
}

void Dissector::AllocateScratch(Scratch& scratch) { browser_scanner_.AllocateScratch(scratch.hyperscan); }

DissectorContext Dissector::CreateParserContext() const {
    ParserContext context;
    // Nothing here reads bodies, header blocks or cookies: the parser neither inflates nor builds them.
    const parsers::HttpLimitsConfig limits{.fieldSizeLimit = static_cast<std::size_t>(field_size_limit_),
                                           .requestBodySizeLimit = kBodySizeLimit,
                                           .responseBodySizeLimit = kBodySizeLimit,
                                           .headerBlockEvents = false,
                                           .cookieEvents = false};
    context.parser = std::make_unique<parsers::Http2Parser>(limits, logger_, parsers::BodyInflation::Skip);
    return DissectorContext(std::in_place_index<kRow.context_index>, std::move(context));
}

Result Dissector::Dissect(const PacketInfo& packet, DissectArguments& arguments) const {
    QARVO_LOG(logger_, 1u, "Dissect http2 protocol.");
    ParserContext* context = ContextOf(arguments);
    if (context == nullptr) return Result::Failed;
    ClassificationResult& result = *arguments.result;

    // The payload that crosses the budget is still parsed up to the budget, so a large first
    // payload is recognised and classified; the flow ends after it.
    const std::uint32_t room = kByteBudget - std::min(context->bytesSeen, kByteBudget);
    const bool over_budget = packet.data.size() > room;
    context->bytesSeen =
        over_budget ? kByteBudget + 1 : context->bytesSeen + static_cast<std::uint32_t>(packet.data.size());
    if (room == 0) {
        result.Finish();
        return Result::Finished;
    }

    const net::Data parsed = over_budget ? packet.data.first(room) : packet.data;
    HttpParserEvent event(logger_, browser_scanner_, *casb_, *context, result, *arguments.scratch);
    const parsers::ParserError answer = packet.direction == net::Direction::Request
                                            ? context->parser->ProcessRequestData(parsed, *context->buffers, event)
                                            : context->parser->ProcessResponseData(parsed, *context->buffers, event);
    // Streams completed by this payload are released now, not at the next one: a quiet flow
    // would hold their texts meanwhile. Nothing here keeps a view of temporary texts.
    ReleaseCompleted(*context);
    // The whole preface makes the flow HTTP/2, however the payloads are cut and whatever fails
    // after it; a limit that finishes the flow comes after it too.
    if (!context->protocolReported && context->parser->PrefaceSeen()) {
        context->protocolReported = true;
        result.AddProtocol(kProtocolId);
        result.SetServerApplication(0);
    }
    if (answer != parsers::ParserError::Success) {
        QARVO_LOG(logger_, 4u, "http2 dissector failed to parse data (result={}).", parsers::ParserErrorName(answer));
        return Result::Failed;
    }
    if (over_budget || context->streamCount > kStreamLimit) {
        result.Finish();
        return Result::Finished;
    }
    return Result::Success;
}

}  // namespace qarvo3::http2
