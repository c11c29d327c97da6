#pragma once

#include <cstdint>

#include "classifier/dissector.h"
#include "dissectors/dissect_utils/dissector_kit.h"
#include "dissectors/dns/parser_context.h"
#include "foundation/result.h"

namespace qarvo3::dns {

struct Config {
    std::uint64_t buffer_size_limit = 65535;  // "dns_buffer_size_limit": 1 to 65535
    bool skip_malformed_packet = false;       // "dns_skip_malformed_packet": a malformed message counts as DNS
};

// Recognises DNS over UDP and TCP, message by message, and reports a tunnel (protocol 16) on
// top of DNS when the tunnel scorer flags a decoded message.
class Dissector : public dissect_utils::DissectorKit<protocols::kDns, ParserContext> {
public:
    static constexpr std::uint16_t kPacketsAfterDetection = 10;

    Dissector(Config config, utils::LoggerPtr logger);
    explicit Dissector(const IDissectorParametersProvider& provider) : Dissector(Config{}, provider.GetLogger()) {}

    Result Dissect(const PacketInfo& packet, DissectArguments& arguments) const override;

private:
    Result Parse(const PacketInfo& packet, ParserContext& context, bool& tunnel) const;

    Config config_;
};

}  // namespace qarvo3::dns

namespace qarvo3::dns_tunnel {

// Gives DNS tunnelling its registry record. It has no patterns, so it is never a candidate:
// the DNS dissector reports protocol 16 itself.
class Dissector : public dissect_utils::DissectorKit<protocols::kDnsTunnel, dns::ParserContext> {
public:
    Dissector(dns::Config config, utils::LoggerPtr logger);
    explicit Dissector(const IDissectorParametersProvider& provider)
        : Dissector(dns::Config{}, provider.GetLogger()) {}

    Result Dissect(const PacketInfo& packet, DissectArguments& arguments) const override;
    Result AttributeRegister(std::string_view name) override;
    Result AttributeDeregister(std::string_view name) override;
    Result GetConfigParameter(std::string_view key, std::any& value) const override;
    Result SetConfigParameter(std::string_view key, const std::any& value) override;

private:
    Result NoAttributes() const;
    Result NoParameters() const;

    dns::Config config_;
};

}  // namespace qarvo3::dns_tunnel
