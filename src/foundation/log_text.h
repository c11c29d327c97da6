#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string_view>

#include <fmt/format.h>

#include "foundation/net.h"

namespace qarvo3 {

// Network text for a log message: every byte outside printable ASCII, and the backslash itself,
// is written as \xNN, so a peer can neither forge log lines, send terminal controls nor write
// text that reads as an escape. At most the first kMaxShown bytes, then the total length, so a
// message never grows with the peer's text. Formatted only when the message is made.
struct LogText {
    static constexpr std::size_t kMaxShown = 256;
    std::string_view text;
};

// The URI without the user information of its authority ("user:password@"), for messages.
constexpr std::string_view UserInfoFree(std::string_view uri, std::string_view& rest) noexcept {
    const std::size_t scheme = uri.find("://");
    if (scheme == std::string_view::npos || uri.find_first_of("/?#") < scheme) {
        rest = {};
        return uri;
    }
    const std::size_t authority = scheme + 3;
    const std::size_t authorityEnd = uri.find_first_of("/?#", authority);
    const std::string_view host = uri.substr(authority, authorityEnd == std::string_view::npos
                                                            ? std::string_view::npos
                                                            : authorityEnd - authority);
    const std::size_t at = host.rfind('@');
    if (at == std::string_view::npos) {
        rest = {};
        return uri;
    }
    rest = uri.substr(authority + at + 1);
    return uri.substr(0, authority);
}

// A URI for a message: its user information left out, its bytes escaped and capped as LogText.
struct LogUri {
    std::string_view uri;
};

// Payload bytes for a message, as "0x16, 0x3, ...": at most the first kMaxShown of them, then the
// total length, so a message never grows with the payload.
struct LogBytes {
    static constexpr std::size_t kMaxShown = 256;
    net::Data bytes;
};

}  // namespace qarvo3

namespace qarvo3::log_text_detail {

// Writes the bytes escaped as LogText says.
template <class Out>
Out WriteEscaped(Out out, std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '\\') {
            *out++ = c;
        } else {
            out = fmt::format_to(out, "\\x{:02x}", byte);
        }
    }
    return out;
}

// The pieces of one text, escaped, of which at most LogText::kMaxShown bytes are shown; then
// the total length when bytes were left out.
template <class Out>
Out WriteCapped(Out out, std::string_view first, std::string_view second = {}) {
    std::size_t room = LogText::kMaxShown;
    for (const std::string_view piece : {first, second}) {
        const std::string_view shown = piece.substr(0, room);
        out = WriteEscaped(out, shown);
        room -= shown.size();
    }
    const std::size_t total = first.size() + second.size();
    if (total > LogText::kMaxShown) out = fmt::format_to(out, "... ({} bytes)", total);
    return out;
}

}  // namespace qarvo3::log_text_detail

template <>
struct fmt::formatter<qarvo3::LogText> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    template <class Context>
    auto format(const qarvo3::LogText& value, Context& ctx) const {
        return qarvo3::log_text_detail::WriteCapped(ctx.out(), value.text);
    }
};

template <>
struct fmt::formatter<qarvo3::LogUri> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    template <class Context>
    auto format(const qarvo3::LogUri& value, Context& ctx) const {
        std::string_view rest;
        const std::string_view head = qarvo3::UserInfoFree(value.uri, rest);
        return qarvo3::log_text_detail::WriteCapped(ctx.out(), head, rest);
    }
};

template <>
struct fmt::formatter<qarvo3::LogBytes> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    template <class Context>
    auto format(const qarvo3::LogBytes& value, Context& ctx) const {
        auto out = ctx.out();
        const std::size_t shown = std::min(value.bytes.size(), qarvo3::LogBytes::kMaxShown);
        for (std::size_t i = 0; i < shown; ++i) {
            if (i > 0) out = fmt::format_to(out, ", ");
            out = fmt::format_to(out, "{:#x}", value.bytes[i]);
        }
        if (shown < value.bytes.size()) out = fmt::format_to(out, ", ... ({} bytes)", value.bytes.size());
        return out;
    }
};
