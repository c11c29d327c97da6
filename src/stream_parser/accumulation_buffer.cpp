#include "stream_parser/accumulation_buffer.h"

#include <algorithm>
#include <functional>

namespace qarvo3::stream {

namespace {
const std::byte* AsBytes(net::Data data) noexcept { return reinterpret_cast<const std::byte*>(data.data()); }
}  // namespace

AccumulationBuffer::AccumulationBuffer(std::size_t expected, std::size_t limit) : limit_(limit) {
    if (expected > 0 && expected <= limit_) bytes_.reserve(expected);
}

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
    bytes_.reserve(expected);
    bytes_.insert(bytes_.end(), AsBytes(part), AsBytes(part) + part.size());
    missing_ = expected - part.size();
    return true;
}

bool AccumulationBuffer::Append(net::Data data, std::size_t& taken) {
    taken = std::min(data.size(), missing_);
    bytes_.insert(bytes_.end(), AsBytes(data), AsBytes(data) + taken);
    missing_ -= taken;
    return missing_ > 0;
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
