#pragma once

#include <cstddef>
#include <cstdint>

#include "classifier/dissector.h"
#include "dissectors/dissect_utils/dissector_kit.h"
#include "dissectors/template/parser_context.h"
#include "foundation/protocol_table.h"
#include "foundation/result.h"

// A dissector to copy, not one of the library's: it is built and tested, never registered. A
// protocol of the library derives from DissectorKit<protocols::kItsId, ParserContext> instead,
// and its row comes from its line in foundation/protocol_list.def.
namespace qarvo3::template_protocol {

// The template's own row: the first id no protocol has, and the slot of DissectorContext that
// follows the list's.
inline constexpr ProtocolRow kTemplateRow{FirstUnusedProtocolId(), "template", "Template protocol", 0, 0,
                                          kTemplateContextSlot};
// The template's state is one more alternative of every flow's variant: it must not grow it.
inline constexpr std::size_t kMaxTemplateContextBytes = 16;

struct Config {
    std::uint8_t max_packets_to_scan = 8;  // "template_max_number_of_packets_to_scan"; 0 is refused
};

// Recognises a made-up protocol from the header each peer sends first: the magic "TMPL" and a
// 16-bit version. The client speaks first; the flow is claimed when the server's header is the
// same as the client's. Nothing after the headers is read.
class Dissector : public dissect_utils::RowDissectorKit<kTemplateRow, ParserContext, kMaxTemplateContextBytes> {
public:
    Dissector(Config config, utils::LoggerPtr logger);
    explicit Dissector(const IDissectorParametersProvider& provider) : Dissector(Config{}, provider.GetLogger()) {}

    Result Dissect(const PacketInfo& packet, DissectArguments& arguments) const override;

private:
    Config config_;
};

}  // namespace qarvo3::template_protocol
