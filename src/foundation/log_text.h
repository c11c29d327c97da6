#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include <fmt/format.h>

#include "foundation/net.h"

namespace qarvo3 {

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

// Payload bytes for a message, as "0x16, 0x3, ...": at most the first kMaxShown of them, then the
// total length, so a message never grows with the payload.
struct LogBytes {
    static constexpr std::size_t kMaxShown = 256;
    net::Data bytes;
};

}  // namespace qarvo3

template <>
struct fmt::formatter<qarvo3::LogText> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    template <class Context>
    auto format(const qarvo3::LogText& value, Context& ctx) const {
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
struct fmt::formatter<qarvo3::LogUri> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    template <class Context>
    auto format(const qarvo3::LogUri& value, Context& ctx) const {
        std::string_view rest;
        const std::string_view head = qarvo3::UserInfoFree(value.uri, rest);
        fmt::formatter<qarvo3::LogText> text;
        auto out = text.format(qarvo3::LogText{head}, ctx);
        ctx.advance_to(out);
        return text.format(qarvo3::LogText{rest}, ctx);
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
