#include <iterator>
#include <string>

#include <fmt/format.h>

#include "classifier/dissector.h"

namespace qarvo3 {

std::string JoinAlternation(std::span<const std::string_view> tokens) {
    std::string out = "(";
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0) out += '|';
        for (const char c : tokens[i]) {
            const auto byte = static_cast<unsigned char>(c);
            const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
            if (plain)
                out += c;
            else
                fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
        }
    }
    out += ')';
    return out;
}

}  // namespace qarvo3
