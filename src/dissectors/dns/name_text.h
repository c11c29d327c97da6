#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qarvo3::dns {

// A decoded name, dotted, held in place: the longest name the parser accepts (255 bytes on the
// wire, 253 characters) always fits, so decoding a name never allocates.
class NameText {
public:
    static constexpr std::size_t kCapacity = 256;

    void clear() noexcept { size_ = 0; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    std::string_view View() const noexcept { return {bytes_, size_}; }
    std::string ToString() const { return std::string(View()); }

    // Appends the label, after a dot unless it is the first. False, with nothing appended,
    // when it would not fit.
    bool AppendLabel(std::string_view label) noexcept {
        const std::size_t dot = size_ == 0 ? 0 : 1;
        if (label.size() + dot > kCapacity - size_) return false;
        if (dot != 0) bytes_[size_] = '.';
        label.copy(bytes_ + size_ + dot, label.size());
        size_ = static_cast<std::uint16_t>(size_ + dot + label.size());
        return true;
    }

private:
    char bytes_[kCapacity];  // only the first size_ bytes are ever read
    std::uint16_t size_ = 0;
};

}  // namespace qarvo3::dns
