#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "classifier/dissector.h"
#include "dissectors/dissect_utils/parameter_table.h"
#include "foundation/logger.h"
#include "foundation/protocol_table.h"
#include "services/casb_classifier.h"

namespace qarvo3::dissect_utils {

// The per-flow state sits inline in every flow record, which must stay under 1 KB: this is what
// one dissector's state may take. Anything large or rare goes behind a std::unique_ptr.
inline constexpr std::size_t kMaxContextBytes = 80;

// What every dissector has alike: its identity from its row, its own logger, the attribute and
// parameter operations over a ParameterTable, and its per-flow state. A dissector of the protocol
// table derives from DissectorKit<its id, its ParserContext> and adds its protocol logic; one
// outside the table (the template) derives from RowDissectorKit<its own row, its ParserContext>.
// MaxContextBytes bounds the size of the ParserContext.
template <const ProtocolRow& Row, class Context, std::size_t MaxContextBytes = kMaxContextBytes>
class RowDissectorKit : public DissectorBase, protected utils::LoggerProvider {
public:
    static constexpr ProtocolId kProtocolId = Row.id;
    static constexpr const ProtocolRow& kRow = Row;
    static_assert(std::is_same_v<ContextAtSlot<kRow.context_index>, Context>,
                  "the per-flow state must sit at the slot of DissectorContext its row gives it");
    static_assert(sizeof(Context) <= MaxContextBytes,
                  "the per-flow state sits inline in every flow record: it outgrew the bound its dissector has");

    static DissectorInfo GetDissectorInfo() {
        return DissectorInfo{kProtocolId, std::string(kRow.name), std::string(kRow.long_name), kRow.family, kRow.tags};
    }

    // The parameter table refers to the settings of the object that owns it.
    RowDissectorKit(const RowDissectorKit&) = delete;
    RowDissectorKit& operator=(const RowDissectorKit&) = delete;

    void AllocateScratch(Scratch&) override {}
    Result AttributeRegister(std::string_view) override { return parameters_.Attribute(logger_); }
    Result AttributeDeregister(std::string_view) override { return parameters_.Attribute(logger_); }
    Result GetConfigParameter(std::string_view key, std::any& value) const override {
        return parameters_.Get(key, value, logger_);
    }
    Result SetConfigParameter(std::string_view key, const std::any& value) override {
        return parameters_.Set(key, value, logger_);
    }
    DissectorContext CreateParserContext() const override {
        return DissectorContext{std::in_place_index<kRow.context_index>};
    }

protected:
    // messages: the texts of the parameter operations, by default the standard texts with the
    // row's short name as the dissector's word.
    RowDissectorKit(Signature signature, utils::LoggerPtr logger,
                    ParameterMessages messages = ParameterMessages::Standard(kRow.name))
        : DissectorBase(kProtocolId, std::string(kRow.name), std::move(signature)),
          utils::LoggerProvider(std::move(logger)),
          parameters_(std::move(messages)) {}

    // "<short name>_max_number_of_packets_to_scan": how many payloads of a flow the dissector
    // looks at (see CountPacket); 0 is refused.
    void AddPacketLimit(std::uint8_t& limit) {
        parameters_.Add<std::uint8_t>(std::string(kRow.name) + "_max_number_of_packets_to_scan", limit,
                                      RefuseZero<std::uint8_t>);
    }

    // The flow's state for this dissector. A state of another dissector is a fault of the
    // caller: it is logged and answered with null (Dissect then answers Failed), never thrown.
    Context* ContextOf(const DissectArguments& arguments) const {
        Context* context = std::get_if<kRow.context_index>(arguments.context);
        if (context == nullptr)
            QARVO_LOG(logger_, 4u, "{} dissector was given the per-flow state of another dissector (index {}).",
                      GetName(), arguments.context->index());
        return context;
    }

    // Counts one more payload of the flow (both directions) against the limit: false once the
    // limit is used up. The count then stays at the limit, so it never wraps.
    template <class Count>
    static bool CountPacket(Count& seen, std::uint64_t limit) noexcept {
        if (seen >= limit) return false;
        ++seen;
        return true;
    }

    // Reports the flow as this protocol and ends its classification.
    static Result ReportFinished(ClassificationResult& result) {
        result.AddProtocol(kProtocolId);
        result.Finish();
        return Result::Finished;
    }

    // "{} dissector was created." with the short name, once the constructor has done its work.
    void LogCreated() const { QARVO_LOG(logger_, 1u, "{} dissector was created.", GetName()); }

    // For the dissectors that classify into cloud services: without a classifier the dissector
    // is not created.
    static CasbClassifier::Ptr RequireClassifier(CasbClassifier::Ptr casb, const utils::LoggerPtr& logger) {
        if (!casb) {
            const std::string message = fmt::format("Service classifier is not set for {} dissector.", kRow.name);
            QARVO_LOG(logger, 4u, "{}", message);
            throw std::runtime_error(message);
        }
        return casb;
    }

    ParameterTable parameters_;
};

// A row of the protocol table, as an object of its own that a template argument may name.
template <ProtocolId Id>
struct TableRow {
    static constexpr ProtocolRow kRow = ProtocolRowOf(Id);
};

template <ProtocolId Id, class Context, std::size_t MaxContextBytes = kMaxContextBytes>
class DissectorKit : public RowDissectorKit<TableRow<Id>::kRow, Context, MaxContextBytes> {
protected:
    using RowDissectorKit<TableRow<Id>::kRow, Context, MaxContextBytes>::RowDissectorKit;
};

}  // namespace qarvo3::dissect_utils
