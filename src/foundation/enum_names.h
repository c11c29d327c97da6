#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace qarvo3 {

// One enumerator with its name, for messages.
template <class E>
struct EnumName {
    E value;
    std::string_view name;
};

// An enumerator and its own spelling, written once: QARVO_ENUM_NAME(Result, Success).
#define QARVO_ENUM_NAME(Enum, enumerator) ::qarvo3::EnumName<Enum>{Enum::enumerator, #enumerator}

// The name of a value in a table of enumerators, or "" for a value the table does not have.
template <class E, std::size_t N>
constexpr std::string_view NameOf(E value, const std::array<EnumName<E>, N>& names) noexcept {
    for (const EnumName<E>& entry : names)
        if (entry.value == value) return entry.name;
    return {};
}

}  // namespace qarvo3
