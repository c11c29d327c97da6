#pragma once

#include <cstdint>
#include <string_view>

#include "classifier/dissector.h"
#include "dissectors/dissect_utils/dissector_kit.h"
#include "dissectors/http1/parser_context.h"
#include "http_parsers/src/http_parser.h"
#include "hyperscan/hyperscan.h"
#include "foundation/logger.h"
#include "services/casb_classifier.h"

namespace qarvo3::http1 {

using FieldSizeLimitParameterValue = std::uint64_t;

inline constexpr FieldSizeLimitParameterValue kDefaultFieldSizeLimit = 18000;  // "http1_field_size_limit"
inline constexpr std::string_view kFieldSizeLimitKey = "http1_field_size_limit";
// Payload bytes of a flow that are parsed, both directions together.
inline constexpr std::uint32_t kByteBudget = 10240;

// HTTP/1.x on TCP: parses every payload of the flow with LibHTP and classifies the request's URI,
// host and referer into a cloud service and its user agent into a browser.
class Dissector final : public dissect_utils::DissectorKit<protocols::kHttp1, ParserContext> {
public:
    // Throws std::runtime_error without a cloud-service classifier or a LibHTP configuration,
    // BuilderException when the browser database cannot be built.
    Dissector(FieldSizeLimitParameterValue field_size_limit, CasbClassifier::Ptr casb, utils::LoggerPtr logger);
    explicit Dissector(const IDissectorParametersProvider& provider)
        : Dissector(kDefaultFieldSizeLimit, provider.GetCasbClassifier(), provider.GetLogger()) {}

    void AllocateScratch(Scratch& scratch) override;
    Result Dissect(const PacketInfo& packet, DissectArguments& arguments) const override;
    DissectorContext CreateParserContext() const override;

private:
    // A new limit takes effect through a new LibHTP configuration; false when none can be made.
    bool RebuildParserConfig(FieldSizeLimitParameterValue field_size_limit);
    // Releases what the payload just parsed completed, emptying the views only if they belong to it.
    void ReleaseCompleted(ParserContext& context) const;
    // Protocol 3 and server application 0, once per flow.
    void ReportProtocol(ParserContext& context, ClassificationResult& result) const;

    parsers::Http1ParserConfigPtr parser_config_;
    FieldSizeLimitParameterValue field_size_limit_;
    HyperscanScanner browser_scanner_;
    CasbClassifier::Ptr casb_;
};

}  // namespace qarvo3::http1
