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
    std::uint8_t reply_lines = 0;   // continuation lines of a multi-line reply completed so far

    std::string_view Token() const noexcept { return {token.data(), token_length}; }

    void Rearm(std::uint32_t initial_budget) noexcept {
        budget = initial_budget;
        state = State::Prefix;
        token_length = 0;
        code_matched = 0;
        reply_lines = 0;
    }
};

// The states of a side whose reply code may begin a multi-line reply (FTP, SMTP). The Reply
// states follow a reply code that ended in a hyphen: the continuation lines, up to the last.
enum class ReplyLineState : std::uint32_t {
    Prefix = 0,     // the command or reply code
    CR = 1,         // the rest of the line, up to CR (or NUL)
    LF = 2,         // the LF that completes the line
    Done = 3,
    ReplyText = 4,  // a continuation line, up to its CR (or NUL)
    ReplyLF = 5,    // the LF after it
    ReplyCode = 6,  // the start of the next line: the reply code again, or more text
    SkipLine = 7,   // the rest of a client line that broke the rules, up to its LF
};

// The per-flow state of a line dissector; each protocol derives its own ParserContext from it.
template <class State>
struct LineContext {
    LineSide<State> server;            // payload of the Response direction
    LineSide<State> client;            // payload of any other direction
    std::uint32_t initial_budget = 0;  // 0 until the flow's first payload
    bool error = false;                // a client error is pending (FTP, SMTP) or was seen (IMAP, POP3)
    std::uint8_t packets_seen = 0;
    std::uint8_t client_errors = 0;    // counted by FTP and SMTP only
};

}  // namespace qarvo3
