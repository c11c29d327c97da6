#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <unordered_set>

namespace qarvo3::dissect_utils {

// The tokens a line may begin with (commands, reply codes or status words), all in upper case,
// with the length of the longest. The views refer to string literals.
struct TokenSetDescr {
    std::size_t max_token_length = 0;
    std::unordered_set<std::string_view> tokens;

    explicit TokenSetDescr(std::span<const std::string_view> table) : tokens(table.begin(), table.end()) {
        for (const std::string_view token : table) max_token_length = std::max(max_token_length, token.size());
    }

    bool Contains(std::string_view token) const { return tokens.find(token) != tokens.end(); }
};

// The longest token of a table, for compile-time checks against the room a line side has.
template <std::size_t N>
constexpr std::size_t LongestToken(const std::array<std::string_view, N>& table) noexcept {
    std::size_t longest = 0;
    for (const std::string_view token : table) longest = std::max(longest, token.size());
    return longest;
}

}  // namespace qarvo3::dissect_utils
