#include "dissectors/http1/dissector.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "dissectors/http1/parser_event.h"
#include "dissectors/http_common/browser_detector.h"

namespace qarvo3::http1 {

namespace {

constexpr std::string_view kName = "http1";
constexpr unsigned kNoTransactionLimit = 0;

// A request method in upper case at the very start of the payload, then a space or a tab.
constexpr const char* kRequestPattern =
    "^(GET|PUT|POST|HEAD|TRACE|OPTIONS|DELETE|PATCH|PROPFIND|PROPPATCH|MKCOL|COPY|MOVE|LOCK|UNLOCK|CHECKOUT|"
    "UNCHECKOUT|CHECKIN|UPDATE|LABEL|REPORT|MKWORKSPACE|MKACTIVITY|MERGE|VERSION-CONTROL|BASELINE-CONTROL|ACL|"
    "BIND|LINK|MKCALENDAR|MKREDIRECTREF|ORDERPATCH|REBIND|SEARCH|UNBIND|UNLINK|UPDATEREDIRECTREF)( |\\t)";

Signature MakeSignature() {
    Signature signature;
    signature.ports = {80, 443, 8080};
    signature.patterns.push_back({kRequestPattern, net::Direction::Request, PatternKey{kIpProtocolTcp}});
    return signature;
}

parsers::Http1ParserConfigPtr RequiredConfig(FieldSizeLimitParameterValue field_size_limit,
                                             const utils::LoggerPtr& logger) {
    parsers::Http1ParserConfigPtr config = parsers::CreateHttpParserConfig(field_size_limit, kNoTransactionLimit);
    if (!config) {
        // Parsing without a configuration would fail every flow: refuse to exist instead.
        QARVO_LOG(logger, 4u, "Unable to create the LibHTP configuration of the {} dissector.", kName);
        throw std::runtime_error(fmt::format("Unable to create the LibHTP configuration of the {} dissector.", kName));
    }
    return config;
}

}  // namespace

Dissector::Dissector(FieldSizeLimitParameterValue field_size_limit, CasbClassifier::Ptr casb,
                     utils::LoggerPtr logger)
    : DissectorKit(MakeSignature(), std::move(logger), dissect_utils::ParameterMessages::Http(kRow.name)),
      // The classifier is checked first: without it no configuration is made at all.
      parser_config_((RequireClassifier(casb, logger_), RequiredConfig(field_size_limit, logger_))),
      field_size_limit_(field_size_limit),
      browser_scanner_(http::CreateBrowserScanner(logger_)),
      casb_(std::move(casb)) {
    parameters_.Add<FieldSizeLimitParameterValue>(
        kFieldSizeLimitKey, field_size_limit_, {},
        [this](const FieldSizeLimitParameterValue& limit) { return RebuildParserConfig(limit); });
    QARVO_LOG(logger_, 1u, "{} dissector was created (fieldSizeLimit={}).", GetName(), field_size_limit_);
}

void Dissector::AllocateScratch(Scratch& scratch) { browser_scanner_.AllocateScratch(scratch.hyperscan); }

DissectorContext Dissector::CreateParserContext() const {
    ParserContext context;
    // Nothing here reads bodies, header blocks or cookies: the parser neither inflates nor builds them.
    const parsers::HttpLimitsConfig limits{static_cast<std::size_t>(field_size_limit_), 0, 0, /*bodyEvents=*/false,
                                           /*headerBlockEvents=*/false, /*cookieEvents=*/false};
    context.parsing = std::make_unique<FlowParser>(parser_config_, limits, logger_);
    return DissectorContext(std::in_place_index<kRow.context_index>, std::move(context));
}

Result Dissector::Dissect(const PacketInfo& packet, DissectArguments& arguments) const {
    QARVO_LOG(logger_, 1u, "Dissect http1 protocol.");
    ParserContext* const flow = ContextOf(arguments);
    if (flow == nullptr) return Result::Failed;
    ParserContext& context = *flow;
    ClassificationResult& result = *arguments.result;

    // The payload that crosses the budget is still parsed up to the budget, so a large first
    // request is recognised and classified; the flow ends after it. Beyond the budget nothing is
    // parsed, which bounds the work one flow can cost.
    const std::uint32_t room = kByteBudget - std::min(context.bytesSeen, kByteBudget);
    const bool over_budget = packet.data.size() > room;
    context.bytesSeen = over_budget ? kByteBudget + 1 : context.bytesSeen + static_cast<std::uint32_t>(packet.data.size());
    if (room == 0) {
        result.Finish();
        return Result::Finished;
    }

    const net::Data parsed = over_budget ? packet.data.first(room) : packet.data;
    HttpParserEvent event(logger_, browser_scanner_, *casb_, context, result, *arguments.scratch);
    parsers::Http1Parser& parser = context.parsing->parser;
    parsers::HttpBufferHolder& buffers = context.parsing->buffers;
    const parsers::ParserError answer = packet.direction == net::Direction::Request
                                            ? parser.ProcessRequestData(parsed, buffers, event)
                                            : parser.ProcessResponseData(parsed, buffers, event);
    // Copied pieces and completed transactions are dropped now, not at the next payload: a quiet
    // flow, or one with a single request, would hold them meanwhile.
    buffers.ClearBufferList();
    ReleaseCompleted(context);
    if (answer == parsers::ParserError::StreamTunnel) {
        // The connection now speaks another protocol: it stays HTTP/1.x, and nothing more of it
        // can be parsed.
        QARVO_LOG(logger_, 1u, "http1 dissector detected stream tunnel.");
        ReportProtocol(context, result);
        result.Finish();
        return Result::Finished;
    }
    if (answer != parsers::ParserError::Success) {
        if (!context.protocolReported && context.requestLineSeen) {
            // A request line parsed: the flow is HTTP/1.x whatever LibHTP says of later headers
            // (such as more than it takes); the failed parser cannot read on, so the flow ends.
            ReportProtocol(context, result);
            result.Finish();
            return Result::Finished;
        }
        QARVO_LOG(logger_, 4u, "http1 dissector failed to parse data (result={}).", parsers::ParserErrorName(answer));
        return Result::Failed;
    }
    ReportProtocol(context, result);
    if (over_budget || parser.TransactionLimitReached()) {
        // Past the budget, or so many requests unanswered that the parser stopped: the flow
        // ends with what it has classified.
        result.Finish();
        return Result::Finished;
    }
    return Result::Success;
}

void Dissector::ReleaseCompleted(ParserContext& context) const {
    parsers::Http1Parser& parser = context.parsing->parser;
    const auto completed = parser.GetCompletedTransactions();
    // Only views of a released transaction may point into what is freed now: a request whose
    // line arrived with the end of the previous one keeps its views for its later headers.
    const bool views_released =
        context.request && std::any_of(completed.begin(), completed.end(),
                                       [&](const parsers::CompletedTransaction& done) { return done.id == *context.request; });
    if (views_released) {
        context.uri = {};
        context.host = {};
        context.referer = {};
        context.request.reset();
    }
    // Newest first: the records sit in one sorted array, and pipelined requests complete in
    // ascending order, so releasing the oldest first would shift every record behind it.
    for (auto done = completed.rbegin(); done != completed.rend(); ++done) context.parsing->buffers.Release(done->id);
    parser.ReleaseTransactions();
}

void Dissector::ReportProtocol(ParserContext& context, ClassificationResult& result) const {
    if (context.protocolReported) return;
    context.protocolReported = true;
    result.AddProtocol(kProtocolId);
    result.SetServerApplication(0);
}

bool Dissector::RebuildParserConfig(FieldSizeLimitParameterValue field_size_limit) {
    parsers::Http1ParserConfigPtr config = parsers::CreateHttpParserConfig(field_size_limit, kNoTransactionLimit);
    if (!config) {
        QARVO_LOG(logger_, 4u, "Unable to create the LibHTP configuration of the {} dissector.", kName);
        return false;
    }
    parser_config_ = std::move(config);
    return true;
}

}  // namespace qarvo3::http1
