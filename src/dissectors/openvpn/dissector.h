#pragma once

#include <cstdint>

#include "classifier/dissector.h"
#include "dissectors/dissect_utils/dissector_kit.h"
#include "dissectors/openvpn/parser_context.h"
#include "foundation/result.h"

namespace qarvo3::openvpn {

// Recognises the control channel from the session ids the peers exchange in their first control
// packets: the client's hard reset carries its id, the server's hard reset echoes it, and the
// client's acknowledgements and control packets carry it again and echo the server's. Only the
// first byte of a packet and the bytes that carry session ids are read; nothing is decrypted.
class Dissector : public dissect_utils::DissectorKit<protocols::kOpenVpn, ParserContext> {
public:
    static constexpr std::uint16_t kMaxPackets = 8;

    explicit Dissector(utils::LoggerPtr logger);
    explicit Dissector(const IDissectorParametersProvider& provider) : Dissector(provider.GetLogger()) {}

    Result Dissect(const PacketInfo& packet, DissectArguments& arguments) const override;

    // Runs the handler the packet's first byte names, then decides on detection.
    Result DispatchOpcode(const PacketInfo& packet, DissectArguments& arguments) const;
    Result ProcessControlHardResetClientV2Request(const PacketInfo& packet, DissectArguments& arguments) const;
    Result ProcessControlHardResetServerV2Response(const PacketInfo& packet, DissectArguments& arguments) const;
    // flag: kClientAckMatched for an acknowledgement, kClientControlMatched for a control packet.
    Result ProcessControlRequest(const PacketInfo& packet, std::uint8_t flag, DissectArguments& arguments) const;

private:
    Result Detected(ParserContext& context, DissectArguments& arguments) const;
};

}  // namespace qarvo3::openvpn
