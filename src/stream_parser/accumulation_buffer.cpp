#include "stream_parser/accumulation_buffer.h"

#include <algorithm>
#include <functional>

namespace qarvo3::stream {

namespace {
constexpr std::size_t kFirstRoom = 64;
const std::byte* AsBytes(net::Data data) noexcept { return reinterpret_cast<const std::byte*>(data.data()); }
}  // namespace

// Nothing is reserved for the unit it announces: the room follows the bytes that arrive.
AccumulationBuffer::AccumulationBuffer(std::size_t, std::size_t limit) noexcept : limit_(limit) {}

bool AccumulationBuffer::Holds(net::Data part) const noexcept {
    if (part.empty() || bytes_.empty()) return false;
    const std::byte* first = AsBytes(part);
    const std::less<const std::byte*> before;
    return !before(first, bytes_.data()) && before(first, bytes_.data() + bytes_.size());
}

bool AccumulationBuffer::Save(std::size_t expected, net::Data part) {
    if (part.size() > expected) return false;
    // Emptying the buffer would destroy a part that lies inside it: copy that part out first.
    std::vector<std::byte> own_part;
    if (Holds(part)) {
        own_part.assign(AsBytes(part), AsBytes(part) + part.size());
        part = {reinterpret_cast<const std::uint8_t*>(own_part.data()), own_part.size()};
    }
    bytes_.clear();
    missing_ = 0;
    if (expected > limit_) return false;
    if (bytes_.capacity() > expected) bytes_.shrink_to_fit();  // an earlier, longer unit's room is not kept
    // A small unit (a length prefix, a header) gets its room at once; a larger one only what came.
    bytes_.reserve(std::min(expected, std::max(part.size(), kFirstRoom)));
    bytes_.insert(bytes_.end(), AsBytes(part), AsBytes(part) + part.size());
    missing_ = expected - part.size();
    return true;
}

bool AccumulationBuffer::Append(net::Data data, std::size_t& taken) {
    taken = std::min(data.size(), missing_);
    Grow(taken);
    bytes_.insert(bytes_.end(), AsBytes(data), AsBytes(data) + taken);
    missing_ -= taken;
    return missing_ > 0;
}

// Room for `more` bytes: doubling keeps a unit that arrives in many pieces cheap to collect;
// the room never passes the unit.
void AccumulationBuffer::Grow(std::size_t more) {
    const std::size_t needed = bytes_.size() + more;
    if (needed <= bytes_.capacity()) return;
    const std::size_t unit = bytes_.size() + missing_;
    bytes_.reserve(std::min(unit, std::max(needed, 2 * bytes_.capacity())));
}

void AccumulationBuffer::Clear() noexcept {
    std::vector<std::byte>().swap(bytes_);
    missing_ = 0;
}

bool AccumulationBuffer::Release(std::vector<std::byte>& out) noexcept {
    if (bytes_.empty() || missing_ != 0) return false;
    bytes_.swap(out);
    return true;
}

}  // namespace qarvo3::stream
