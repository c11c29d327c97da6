#include "configuration.h"

#include <charconv>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "foundation/exceptions.h"

namespace qarvo3 {

const std::array<DefaultParameter, 2> kDefaultParameters = {{
    {std::uint64_t{18000}, "sig_http1_field_size_limit", 0},
    {std::uint64_t{18000}, "sig_http2_field_size_limit", 1},
}};

namespace {

constexpr char kItemSeparator = ';';
constexpr char kNameValueSeparator = '=';
constexpr std::string_view kBlanks = " \t";
// What libstdc++'s std::bad_variant_access says for a get of the wrong alternative.
constexpr std::string_view kWrongIndexText = "std::get: wrong index for variant";

std::string_view Trim(std::string_view text) noexcept {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Digits from the first character on; whatever follows them is ignored.
std::uint64_t ToUnsigned(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc() || end == text.data()) throw BadCastConfigException("Bad cast to uint64_t");
    return value;
}

double ToDouble(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || end == text.data()) throw BadCastConfigException("Bad cast to double");
    return value;
}

// The text read as the parameter's current type.
ConfigurationValue Convert(const ConfigurationValue& current, std::string_view text) {
    struct Converter {
        std::string_view text;
        ConfigurationValue operator()(std::monostate) const {
            throw BadCastConfigException("Bad cast to std::monostate");
        }
        ConfigurationValue operator()(std::uint64_t) const { return ToUnsigned(text); }
        ConfigurationValue operator()(double) const { return ToDouble(text); }
        ConfigurationValue operator()(const std::string&) const { return std::string(text); }
    };
    return std::visit(Converter{text}, current);
}

}  // namespace

Configuration::Configuration(utils::LoggerPtr logger, std::span<const DefaultParameter> defaults)
    : utils::LoggerProvider(std::move(logger)) {
    for (const DefaultParameter& parameter : defaults) parameters_.insert(parameter);
}

void Configuration::DoParseConfiguration(std::string_view text) {
    std::size_t index = 0;
    for (std::size_t start = 0;; ++index) {
        const std::size_t end = text.find(kItemSeparator, start);
        ParseItem(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), index);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

void Configuration::ParseItem(std::string_view item, std::size_t index) {
    const std::size_t equals = item.find(kNameValueSeparator);
    if (item.empty() || equals == std::string_view::npos)
        throw InvalidParameterConfigException(fmt::format("Failed parsing parameter [{}] : [{}]", index, item));
    const std::string_view name = Trim(item.substr(0, equals));
    if (name.empty()) throw InvalidParameterConfigException(fmt::format("Found empty name for parameter [{}]", index));
    const std::string_view value = Trim(item.substr(equals + 1));
    if (value.empty())
        throw InvalidParameterConfigException(
            fmt::format("Found empty value for name [{}] parameter [{}]", name, index));
    QARVO_LOG(logger_, 1u, "Parse name [{}] with value [{}] parameter index [{}]", name, value, index);
    SetFromString(name, value);
}

const DefaultParameter& Configuration::Find(std::string_view name) const {
    const auto& by_name = parameters_.get<ByName>();
    const auto found = by_name.find(name);
    if (found == by_name.end()) throw NotFoundConfigException(fmt::format("Not found element with key [{}]", name));
    return *found;
}

void Configuration::Store(const DefaultParameter& entry, ConfigurationValue value) {
    auto& by_name = parameters_.get<ByName>();
    // The keys stay as they are and moving a value cannot throw, so the entry is never dropped.
    by_name.modify(by_name.iterator_to(entry), [&](DefaultParameter& p) noexcept { p.value = std::move(value); });
}

void Configuration::SetFromString(std::string_view name, std::string_view text) {
    std::unique_lock guard(lock_);
    const DefaultParameter& entry = Find(name);
    Store(entry, Convert(entry.value, text));
}

void Configuration::SetValue(std::string_view name, std::uint64_t value) {
    std::unique_lock guard(lock_);
    Store(Find(name), value);
}

void Configuration::SetValue(std::string_view name, double value) {
    std::unique_lock guard(lock_);
    Store(Find(name), value);
}

template <class T>
const T& Configuration::Read(const DefaultParameter& entry) const {
    const T* value = std::get_if<T>(&entry.value);
    if (value == nullptr)
        throw BadCastConfigException(fmt::format("{} for parameter [{}]", kWrongIndexText, entry.name));
    return *value;
}

void Configuration::GetValue(std::string_view name, std::uint64_t& value) const {
    std::shared_lock guard(lock_);
    value = Read<std::uint64_t>(Find(name));
}

void Configuration::GetValue(std::string_view name, double& value) const {
    std::shared_lock guard(lock_);
    value = Read<double>(Find(name));
}

void Configuration::GetValue(std::string_view name, const char*& value) const {
    std::shared_lock guard(lock_);
    value = Read<std::string>(Find(name)).c_str();
}

}  // namespace qarvo3
