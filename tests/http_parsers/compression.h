#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace qarvo3::testing {

// The wrappers zlib's deflate can write: a test body in each form a server may send.
enum class Wrapper { Zlib, Gzip, Raw };

inline std::string Compress(std::string_view text, Wrapper wrapper) {
    const int windowBits = wrapper == Wrapper::Zlib ? 15 : wrapper == Wrapper::Gzip ? 31 : -15;
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

// Text that compresses well but is not one repeated byte.
inline std::string SampleText(std::size_t size) {
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i % 97) + " of the sample body\n";
    text.resize(size);
    return text;
}

}  // namespace qarvo3::testing
