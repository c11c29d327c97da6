#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_set>

namespace qarvo3::dissect_utils {

// Tokens are a few bytes long: FNV-1a is quicker on them than the standard string hash.
struct TokenHash {
    std::size_t operator()(std::string_view token) const noexcept {
        std::uint64_t hash = 0xcbf29ce484222325u;
        for (const char c : token) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
        return static_cast<std::size_t>(hash);
    }
};

// The tokens a line may begin with (commands, reply codes or status words), all in upper case,
// with the length of the longest. The views refer to string literals.
struct TokenSetDescr {
    std::size_t max_token_length = 0;
    std::unordered_set<std::string_view, TokenHash> tokens;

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
