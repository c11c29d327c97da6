#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>

#include "foundation/logger.h"

namespace qarvo3 {

// The value of one engine parameter; conversions dispatch on the alternative's index.
using ConfigurationValue = std::variant<std::monostate, std::uint64_t, double, std::string>;

struct DefaultParameter {
    ConfigurationValue value;
    std::string_view name;  // static text: the table keys on it for the configuration's life
    std::uint8_t index = 0;
};

// The built-in parameters; no name can be added to a configuration beyond these.
extern const std::array<DefaultParameter, 2> kDefaultParameters;

// The engine's named parameters, shared by the engine and its protocol bundle. Every change
// holds the lock exclusively, every read shares it.
class Configuration : private utils::LoggerProvider {
public:
    // The names of the defaults must outlive the configuration (the built-in list's do).
    Configuration(utils::LoggerPtr logger, std::span<const DefaultParameter> defaults);
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // Applies "name=value;name=value" items in order; the first bad item throws and the items
    // before it stay applied.
    void DoParseConfiguration(std::string_view text);

    // Throws NotFoundConfigException. The caller holds the lock.
    const DefaultParameter& Find(std::string_view name) const;

    // Converts the text to the parameter's current type; a refused text changes nothing.
    void SetFromString(std::string_view name, std::string_view text);
    // Replaces the value and its type.
    void SetValue(std::string_view name, std::uint64_t value);
    void SetValue(std::string_view name, double value);
    // Reads the value when the parameter holds that type; throws BadCastConfigException otherwise.
    // The string's characters stay valid until the parameter is next changed.
    void GetValue(std::string_view name, std::uint64_t& value) const;
    void GetValue(std::string_view name, double& value) const;
    void GetValue(std::string_view name, const char*& value) const;

private:
    struct ByName {};
    struct ByIndex {};
    using Parameters = boost::multi_index_container<
        DefaultParameter,
        boost::multi_index::indexed_by<
            boost::multi_index::hashed_unique<
                boost::multi_index::tag<ByName>,
                boost::multi_index::member<DefaultParameter, std::string_view, &DefaultParameter::name>,
                std::hash<std::string_view>>,
            boost::multi_index::ordered_unique<
                boost::multi_index::tag<ByIndex>,
                boost::multi_index::member<DefaultParameter, std::uint8_t, &DefaultParameter::index>>>>;

    void ParseItem(std::string_view item, std::size_t index);
    void Store(const DefaultParameter& entry, ConfigurationValue value);
    template <class T>
    const T& Read(const DefaultParameter& entry) const;

    Parameters parameters_;
    mutable std::shared_mutex lock_;
};

using ConfigurationPtr = std::shared_ptr<Configuration>;

}  // namespace qarvo3
