#pragma once

#include <cstdint>

#include "classifier/dissector.h"
#include "dissectors/dissect_utils/dissector_kit.h"
#include "dissectors/tls/parser_context.h"

namespace qarvo3::tls {

struct Config {
    static constexpr std::uint64_t kMaxBufferSizeLimit = 65535;  // larger values are refused, as is 0
    std::uint64_t buffer_size_limit = 16385;  // "ssl_buffer_size_limit": the largest step that may wait
    bool skip_malformed_packet = false;       // "ssl_skip_malformed_packet": a malformed payload counts as parsed
};

// Recognises TLS on TCP flows, reports the server name's cloud service and the inner protocol its
// ALPN names, and follows the flow for a bounded number of bytes after the claim.
class Dissector : public dissect_utils::DissectorKit<protocols::kTls, ParserContext> {
public:
    // After the claim the flow is followed for this many more payload bytes.
    static constexpr std::uint32_t kMaxBytesAfterDetection = 5120;

    Dissector(Config config, CasbClassifier::Ptr casb, utils::LoggerPtr logger);
    explicit Dissector(const IDissectorParametersProvider& provider)
        : Dissector(Config{}, provider.GetCasbClassifier(), provider.GetLogger()) {}

    Result Dissect(const PacketInfo& packet, DissectArguments& arguments) const override;

    Result ReportNegotiatedProtocol(net::Direction direction, ParserContext& context,
                                    ClassificationResult& result) const;
    Result GetClassifyByCasb(const ParserContext& context, ClassificationResult& result) const;

private:
    void RegisterParameters();

    Config config_;
    CasbClassifier::Ptr casb_;
};

}  // namespace qarvo3::tls
