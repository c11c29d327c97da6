#pragma once

#include <cstdint>

#include "classifier/dissector.h"
#include "dissectors/dissect_utils/dissector_kit.h"
#include "dissectors/http2/parser_context.h"
#include "hyperscan/hyperscan.h"
#include "services/casb_classifier.h"

namespace qarvo3::http2 {

using FieldSizeLimitParameterValue = std::uint64_t;

inline constexpr FieldSizeLimitParameterValue kDefaultFieldSizeLimit = 18000;  // "http2_field_size_limit"
// Payload bytes of a flow that are parsed, both directions together.
inline constexpr std::uint32_t kByteBudget = 10240;
// Stream entries (stream 0 included) after which the flow is finished.
inline constexpr std::uint16_t kStreamLimit = 10;
inline constexpr std::size_t kBodySizeLimit = 100000;

// HTTP/2 with prior knowledge on TCP: parses every payload of the flow and classifies each
// request stream's path, authority and referer into a cloud service, and user agents into a
// browser.
class Dissector final : public dissect_utils::DissectorKit<protocols::kHttp2, ParserContext> {
public:
    // Throws std::runtime_error without a cloud-service classifier, BuilderException when the
    // browser database cannot be built.
    Dissector(FieldSizeLimitParameterValue field_size_limit, CasbClassifier::Ptr casb, utils::LoggerPtr logger);
    explicit Dissector(const IDissectorParametersProvider& provider)
        : Dissector(kDefaultFieldSizeLimit, provider.GetCasbClassifier(), provider.GetLogger()) {}

    void AllocateScratch(Scratch& scratch) override;
    Result Dissect(const PacketInfo& packet, DissectArguments& arguments) const override;
    DissectorContext CreateParserContext() const override;

private:
    FieldSizeLimitParameterValue field_size_limit_;
    HyperscanScanner browser_scanner_;
    CasbClassifier::Ptr casb_;
};

}  // namespace qarvo3::http2
