#include "dissectors/dissect_utils/parameter_table.h"

#include <fmt/format.h>

namespace qarvo3::dissect_utils {

ParameterMessages ParameterMessages::Standard(std::string_view word) {
    ParameterMessages m;
    m.attributes = fmt::format("{} dissector does not have supported attributes yet.", word);
    m.get_not_found = fmt::format("Failed to get {} dissector parameter '{{}}'. Parameter not found.", word);
    m.set_not_found = fmt::format("Failed to set {} dissector parameter '[{{}}]'. Parameter not found.", word);
    m.set_refused = fmt::format("Failed to set {} dissector parameter '[{{}}]'. Invalid number [{{}}].", word);
    m.set_type_mismatch =
        fmt::format("Failed to set {} dissector parameter '[{{}}]'. Parameter type mismatch.", word);
    m.set_success = fmt::format("{} dissector parameter '[{{}}]' was set to [{{}}].", word);
    return m;
}

ParameterMessages ParameterMessages::Http(std::string_view word) {
    ParameterMessages m = Standard(word);
    m.set_not_found = fmt::format("Failed to set {} dissector parameter '{{}}'. Parameter not found.", word);
    m.set_type_mismatch = fmt::format("Failed to get {} dissector parameter '{{}}'. Parameter type mismatch.", word);
    m.set_success = fmt::format("{} dissector parameter '{{}}' was set to {{}}.", word);
    return m;
}

ParameterMessages ParameterMessages::StandardWithPlainUnknownKey(std::string_view word) {
    ParameterMessages m = Standard(word);
    m.set_not_found = fmt::format("Failed to set {} dissector parameter '{{}}'. Parameter not found.", word);
    return m;
}

const ParameterTable::Entry* ParameterTable::Find(std::string_view key) const noexcept {
    for (const Entry& entry : entries_)
        if (entry.key == key) return &entry;
    return nullptr;
}

Result ParameterTable::Get(std::string_view key, std::any& value, const utils::LoggerPtr& logger) const {
    const Entry* entry = Find(key);
    if (entry == nullptr) {
        QARVO_LOG(logger, 4u, fmt::runtime(messages_.get_not_found), key);
        return Result::NotFound;
    }
    entry->get(value);
    return Result::Success;
}

Result ParameterTable::Set(std::string_view key, const std::any& value, const utils::LoggerPtr& logger) const {
    const Entry* entry = Find(key);
    if (entry == nullptr) {
        QARVO_LOG(logger, 4u, fmt::runtime(messages_.set_not_found), key);
        return Result::NotFound;
    }
    return entry->set(value, logger);
}

Result ParameterTable::Attribute(const utils::LoggerPtr& logger) const {
    QARVO_LOG(logger, 4u, fmt::runtime(messages_.attributes));
    return Result::NotFound;
}

}  // namespace qarvo3::dissect_utils
