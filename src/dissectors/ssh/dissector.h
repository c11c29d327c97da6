#pragma once

#include <cstdint>
#include <string_view>

#include "classifier/dissector.h"
#include "dissectors/dissect_utils/dissector_kit.h"
#include "dissectors/ssh/parser_context.h"
#include "foundation/result.h"

namespace qarvo3::ssh {

struct Config {
    std::uint8_t max_packets_to_scan = 8;               // "ssh_max_number_of_packets_to_scan"; 0 is refused
    bool keep_identification_string_attributes = false;  // "ssh_keep_identification_string_attributes"
};

// Recognises SSH from the identification lines both peers send first. Only the lines are read,
// never the packets after them.
class Dissector : public dissect_utils::DissectorKit<protocols::kSsh, ParserContext> {
public:
    Dissector(Config config, utils::LoggerPtr logger);
    explicit Dissector(const IDissectorParametersProvider& provider) : Dissector(Config{}, provider.GetLogger()) {}

    Result Dissect(const PacketInfo& packet, DissectArguments& arguments) const override;

    // Runs one direction's scan over one payload: server is true for the Response direction.
    Result DissectPacketData(std::string_view payload, ParserContext& context, ParserAttributes& attributes,
                             bool server) const;

private:
    Config config_;
};

}  // namespace qarvo3::ssh
