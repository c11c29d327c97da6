#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qarvo3 {

// Where one direction of a line protocol stands on its current line. State is the protocol's
// own SeekState, which begins with Prefix.
template <class State>
struct LineSide {
    // Room for the longest token of any line protocol's sets (IMAP's AUTHENTICATE).
    static constexpr std::size_t kTokenCapacity = 12;

    // Bytes the current line may still consume. Held in 32 bits to keep the flow's state small:
    // a configured length beyond 4 GiB is taken as 4 GiB.
    std::uint32_t budget = 0;
    State state = State::Prefix;
    std::array<char, kTokenCapacity> token{};  // upper-cased as it is gathered
    std::uint8_t token_length = 0;
    std::uint8_t code_matched = 0;  // bytes of the reply code matched at a continuation line's start

    std::string_view Token() const noexcept { return {token.data(), token_length}; }

    void Rearm(std::uint32_t initial_budget) noexcept {
        budget = initial_budget;
        state = State::Prefix;
        token_length = 0;
        code_matched = 0;
    }
};

}  // namespace qarvo3
