#pragma once

#include <string_view>

#include <fmt/format.h>

namespace parsers {

// Network text for a log message: every byte outside printable ASCII is written as \xNN, so a
// peer cannot forge log lines or send terminal controls. Formatted only when the message is made.
struct LogText {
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

// A URI for a message: its user information left out, its bytes escaped as LogText.
struct LogUri {
    std::string_view uri;
};

}  // namespace parsers

template <>
struct fmt::formatter<parsers::LogText> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    template <class Context>
    auto format(const parsers::LogText& value, Context& ctx) const {
        auto out = ctx.out();
        for (const char c : value.text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte < 0x7f) {
                *out++ = c;
            } else {
                out = fmt::format_to(out, "\\x{:02x}", byte);
            }
        }
        return out;
    }
};

template <>
struct fmt::formatter<parsers::LogUri> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    template <class Context>
    auto format(const parsers::LogUri& value, Context& ctx) const {
        std::string_view rest;
        const std::string_view head = parsers::UserInfoFree(value.uri, rest);
        fmt::formatter<parsers::LogText> text;
        auto out = text.format(parsers::LogText{head}, ctx);
        ctx.advance_to(out);
        return text.format(parsers::LogText{rest}, ctx);
    }
};
