#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/net.h"

namespace qarvo3::stream {

// The bytes of one protocol unit (a length prefix, a header, a record) that a payload cut short,
// collected until the unit is whole. Units above the limit are refused, so it never grows past it;
// the room grows with the bytes that arrive, never with what a unit announces.
class AccumulationBuffer {
public:
    AccumulationBuffer() noexcept = default;
    // Reserves nothing: a unit's announced size is not trusted before its bytes arrive.
    AccumulationBuffer(std::size_t expected, std::size_t limit) noexcept;

    // Restarts the buffer with the part of a unit of `expected` bytes that is at hand. Refused
    // (false) when the part is longer than the unit (buffer untouched) or the unit exceeds the
    // limit (buffer left empty). The part may lie inside this buffer's own bytes.
    bool Save(std::size_t expected, net::Data part);
    // Takes what the unit still misses from the front of data; `taken` receives the count.
    // True while the unit is still incomplete, false once it is whole.
    bool Append(net::Data data, std::size_t& taken);
    // Empties the buffer and gives its memory back: a flow holds heap only while a unit is cut.
    void Clear() noexcept;
    // Hands the bytes of a complete unit over in exchange for the vector's old contents.
    bool Release(std::vector<std::byte>& out) noexcept;

    bool IsEmpty() const noexcept { return bytes_.empty(); }
    std::size_t Size() const noexcept { return bytes_.size(); }
    std::size_t GetMissing() const noexcept { return missing_; }
    // The room the buffer holds for the unit's bytes.
    std::size_t Capacity() const noexcept { return bytes_.capacity(); }
    std::size_t GetLimit() const noexcept { return limit_; }
    void SetLimit(std::size_t limit) noexcept { limit_ = limit; }
    net::Data GetData() const noexcept {
        return {reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()};
    }

private:
    bool Holds(net::Data part) const noexcept;
    void Grow(std::size_t more);

    std::vector<std::byte> bytes_;
    std::size_t missing_ = 0;
    std::size_t limit_ = 0;
};

}  // namespace qarvo3::stream
