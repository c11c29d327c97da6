#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logger.h"
#include "foundation/result.h"

namespace qarvo3::dissect_utils {

// The texts of a dissector's attribute and parameter operations. Each holds the placeholders
// the operation fills: the key, and for a refused value the key and the value.
struct ParameterMessages {
    std::string attributes;
    std::string get_not_found;
    std::string set_not_found;
    std::string set_refused;
    std::string set_type_mismatch;
    std::string set_success;

    // The texts most dissectors use, with their own word ("ftp", "ssh", ...).
    static ParameterMessages Standard(std::string_view word);
    // The texts of the HTTP dissectors ("http1", "http2"): keys without brackets.
    static ParameterMessages Http(std::string_view word);
    // The standard texts, but a key that is not found is named without brackets (ipsec, openvpn).
    static ParameterMessages StandardWithPlainUnknownKey(std::string_view word);
};

// The refusal of most counts and lengths: 0 is no value for them.
template <class T>
bool RefuseZero(const T& value) {
    return value == T{};
}

// A dissector's settings by key: exact byte comparison of keys, exactly typed values. The table
// refers to fields of the dissector that owns it, so that dissector must not be copied or moved.
class ParameterTable {
public:
    explicit ParameterTable(ParameterMessages messages) : messages_(std::move(messages)) {}
    // The entries refer to this table and to the owner's fields.
    ParameterTable(const ParameterTable&) = delete;
    ParameterTable& operator=(const ParameterTable&) = delete;

    // refused: values the setting does not accept (such as 0 for a count). apply: runs before an
    // accepted value is stored (a dissector that rebuilds something from it); when it answers
    // false the set fails with the setting unchanged, and apply has said why.
    template <class T>
    void Add(std::string_view key, T& field, std::function<bool(const T&)> refused = {},
             std::function<bool(const T&)> apply = {}) {
        Entry entry;
        entry.key = std::string(key);
        entry.get = [&field](std::any& out) { out = field; };
        entry.set = [&field, refused = std::move(refused), apply = std::move(apply), this, key = entry.key](
                        const std::any& value, const utils::LoggerPtr& logger) {
            const T* typed = std::any_cast<T>(&value);
            if (typed == nullptr) {
                QARVO_LOG(logger, 4u, fmt::runtime(messages_.set_type_mismatch), key);
                return Result::Failed;
            }
            if (refused && refused(*typed)) {
                QARVO_LOG(logger, 4u, fmt::runtime(messages_.set_refused), key, *typed);
                return Result::Failed;
            }
            if (apply && !apply(*typed)) return Result::Failed;
            field = *typed;
            QARVO_LOG(logger, 1u, fmt::runtime(messages_.set_success), key, field);
            return Result::Success;
        };
        entries_.push_back(std::move(entry));
    }

    Result Get(std::string_view key, std::any& value, const utils::LoggerPtr& logger) const;
    Result Set(std::string_view key, const std::any& value, const utils::LoggerPtr& logger) const;
    // Attributes are not supported by any dissector: logs and answers NotFound.
    Result Attribute(const utils::LoggerPtr& logger) const;

private:
    struct Entry {
        std::string key;
        std::function<void(std::any&)> get;
        std::function<Result(const std::any&, const utils::LoggerPtr&)> set;
    };
    const Entry* Find(std::string_view key) const noexcept;

    ParameterMessages messages_;
    std::vector<Entry> entries_;
};

}  // namespace qarvo3::dissect_utils
