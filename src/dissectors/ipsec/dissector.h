#pragma once

#include "classifier/dissector.h"
#include "dissectors/dissect_utils/dissector_kit.h"
#include "dissectors/ipsec/parser_context.h"
#include "foundation/result.h"

namespace qarvo3::ipsec {

// Recognises the IKEv1 and IKEv2 key exchange on UDP, with or without the zero marker of the
// NAT-traversal port, from the fixed header of each datagram: a request and its response are
// tied together by their SPIs. It has no settings.
class Dissector : public dissect_utils::DissectorKit<protocols::kIpsec, ParserContext> {
public:
    static constexpr std::uint16_t kMaxPacketsToScan = 8;

    explicit Dissector(utils::LoggerPtr logger);
    explicit Dissector(const IDissectorParametersProvider& provider) : Dissector(provider.GetLogger()) {}

    Result Dissect(const PacketInfo& packet, DissectArguments& arguments) const override;

    // The header check of one datagram.
    static Result ProcessIkeHeader(const PacketInfo& packet, ParserContext& context);
};

}  // namespace qarvo3::ipsec
