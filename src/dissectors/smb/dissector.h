#pragma once

#include <cstdint>
#include <string_view>

#include "classifier/dissector.h"
#include "dissectors/dissect_utils/dissector_kit.h"
#include "dissectors/smb/parser_context.h"
#include "foundation/result.h"

namespace qarvo3::smb {

struct Config {
    std::uint8_t max_packets_to_scan = 8;  // "smb_max_number_of_packets_to_scan"; 0 is refused
};

// Recognises SMB1 and SMB2/3 on TCP from the first message header of each side: the session
// header (type 0x00, three length bytes) and the protocol identifier. Nothing after it is read.
class Dissector : public dissect_utils::DissectorKit<protocols::kSmb, ParserContext> {
public:
    Dissector(Config config, utils::LoggerPtr logger);
    explicit Dissector(const IDissectorParametersProvider& provider) : Dissector(Config{}, provider.GetLogger()) {}

    Result Dissect(const PacketInfo& packet, DissectArguments& arguments) const override;

    // Runs one direction's header check over one payload: server is true for the Response direction.
    Result DissectPacket(std::string_view payload, ParserContext& context, ParserAttributes& attributes,
                         bool server) const;

private:
    Config config_;
};

}  // namespace qarvo3::smb
