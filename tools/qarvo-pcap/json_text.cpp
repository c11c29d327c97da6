/*
 * Escapes arbitrary bytes for JSON by consuming the text from the front, one ASCII byte or one
 * whole UTF-8 sequence at a time. Bytes from 0x80 up go through the decoder first, and a length of
 * 0 from it sends just one byte to the escape writer before decoding is tried again at the next.
 * The quoted forms wrap this same loop.
 */
#include "json_text.h"

#include <cstdint>
#include <cstdio>

namespace qarvo_pcap {
namespace {

// The length of the well-formed UTF-8 sequence at the start of text (RFC 3629: no overlong
// form, no surrogate, nothing above U+10FFFF), or 0; its code point in *code_point.
std::size_t Utf8SequenceAt(std::string_view text, std::uint32_t* code_point) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t lowest = 0;
    // 0x80 to 0xbf are continuation bytes, and 0xc0 and 0xc1 could only start overlong forms of
    // ASCII, so none of them can lead.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, value = lead & 0x1fu, lowest = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, value = lead & 0x0fu, lowest = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, value = lead & 0x07u, lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0u) != 0x80u) return 0;
        value = (value << 6) | (byte(i) & 0x3fu);
    }
    // Valid continuation bytes are not enough: e0 80 af gives 0x2f, which is below 0x800 and so
    // overlong.
    if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
    *code_point = value;
    return length;
}

void AppendEscape(std::string& out, std::uint32_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char escaped[] = {'\\', 'u', kHex[value >> 12 & 0xf], kHex[value >> 8 & 0xf], kHex[value >> 4 & 0xf],
                            kHex[value & 0xf]};
    out.append(escaped, sizeof escaped);
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
}

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    AppendJsonEscaped(out, text);
    out += '"';
}

void AppendJsonEscaped(std::string& out, std::string_view text) {
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text.front());
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            text.remove_prefix(1);
        } else if (c < 0x20 || c == 0x7f) {
            AppendEscape(out, c);
            text.remove_prefix(1);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            text.remove_prefix(1);
        } else {
            std::uint32_t code_point = 0;
            const std::size_t length = Utf8SequenceAt(text, &code_point);
            if (length == 0) {
                AppendEscape(out, c);  // not UTF-8: the byte itself, as before
                text.remove_prefix(1);
            } else {
                if (code_point <= 0x9f)
                    AppendEscape(out, code_point);  // a C1 control character
                else
                    out.append(text.substr(0, length));
                text.remove_prefix(length);
            }
        }
    }
}

}  // namespace qarvo_pcap
