#pragma once

#include <any>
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

// What every dissector has alike: its identity from the protocol table, its own logger, the
// attribute and parameter operations over a ParameterTable, and its per-flow state. A dissector
// derives from DissectorKit<its id, its ParserContext> and adds its protocol logic.
template <ProtocolId Id, class Context>
class DissectorKit : public DissectorBase, protected utils::LoggerProvider {
public:
    static constexpr ProtocolId kProtocolId = Id;
    // Found by a constexpr search: clang 14 refuses a consteval call in this initializer.
    static constexpr std::size_t RowIndex() noexcept {
        for (std::size_t i = 0; i < kProtocolTable.size(); ++i)
            if (kProtocolTable[i].id == Id) return i;
        return kProtocolTable.size();
    }
    static_assert(RowIndex() < kProtocolTable.size(), "protocol id without a row");
    static constexpr const ProtocolRow& kRow = kProtocolTable[RowIndex()];
    static_assert(std::is_same_v<std::variant_alternative_t<kRow.context_index, DissectorContext>, Context>,
                  "the per-flow state must sit at the index the protocol table gives it");

    static DissectorInfo GetDissectorInfo() {
        return DissectorInfo{Id, std::string(kRow.name), std::string(kRow.long_name), kRow.family, kRow.tags};
    }

    // The parameter table refers to the settings of the object that owns it.
    DissectorKit(const DissectorKit&) = delete;
    DissectorKit& operator=(const DissectorKit&) = delete;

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
    // messages: the texts of the parameter operations; most dissectors take
    // ParameterMessages::Standard with their own word.
    DissectorKit(Signature signature, utils::LoggerPtr logger, ParameterMessages messages)
        : DissectorBase(Id, std::string(kRow.name), std::move(signature)),
          utils::LoggerProvider(std::move(logger)),
          parameters_(std::move(messages)) {}

    // The flow's state for this dissector. A state of another dissector is a fault of the
    // caller: it is logged and answered with null (Dissect then answers Failed), never thrown.
    Context* ContextOf(const DissectArguments& arguments) const {
        Context* context = std::get_if<kRow.context_index>(arguments.context);
        if (context == nullptr)
            QARVO_LOG(logger_, 4u, "{} dissector was given the per-flow state of another dissector (index {}).",
                      GetName(), arguments.context->index());
        return context;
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

}  // namespace qarvo3::dissect_utils
