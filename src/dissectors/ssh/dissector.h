#pragma once

#include <any>
#include <cstdint>
#include <string_view>

#include "classifier/dissector.h"
#include "classifier/dissector_parameters.h"
#include "dissectors/ssh/parser_context.h"
#include "logger.h"
#include "result.h"

namespace qarvo3::ssh {

struct Config {
    std::uint8_t max_packets_to_scan = 8;               // "ssh_max_number_of_packets_to_scan"; 0 is refused
    bool keep_identification_string_attributes = false;  // "ssh_keep_identification_string_attributes"
};

// Recognises SSH from the identification lines both peers send first. Only the lines are read,
// never the packets after them.
class Dissector : public DissectorBase, private utils::LoggerProvider {
public:
    static constexpr ProtocolId kProtocolId = 9;

    static DissectorInfo GetDissectorInfo();

    Dissector(Config config, utils::LoggerPtr logger);
    explicit Dissector(const IDissectorParametersProvider& provider);
    // The parameter table refers to this object's settings.
    Dissector(const Dissector&) = delete;
    Dissector& operator=(const Dissector&) = delete;

    void AllocateScratch(Scratch& scratch) override;
    Result Dissect(const PacketInfo& packet, DissectArguments& arguments) const override;
    Result AttributeRegister(std::string_view name) override;
    Result AttributeDeregister(std::string_view name) override;
    Result GetConfigParameter(std::string_view key, std::any& value) const override;
    Result SetConfigParameter(std::string_view key, const std::any& value) override;
    DissectorContext CreateParserContext() const override;

    // Runs one direction's scan over one payload: server is true for the Response direction.
    Result DissectPacketData(std::string_view payload, ParserContext& context, ParserAttributes& attributes,
                             bool server) const;

private:
    Config config_;
    dissect_utils::ParameterTable parameters_;
};

}  // namespace qarvo3::ssh
