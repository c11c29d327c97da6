/*
 * Turns result and direction codes into fixed names, using the enumerator's number as the array
 * index, so each array must keep the order of its enum.
 */
#include "net.h"
#include "result.h"

#include <array>

namespace qarvo3 {

std::string_view ResultName(Result result) noexcept {
    static constexpr std::array<std::string_view, 9> kNames = {
        "Success", "Failed", "NeedMoreData", "Malformed", "InvalidParameter",
        "NotFound", "Disabled", "BufferTooSmall", "Finished"};
    const auto index = static_cast<std::size_t>(result);
    // Nine names cover 0 to 8; a value of 9 gives an empty view.
    return index < kNames.size() ? kNames[index] : std::string_view{};
}

}  // namespace qarvo3

namespace net {

std::string_view DirectionName(Direction direction) noexcept {
    static constexpr std::array<std::string_view, 4> kNames = {"Undefined", "Request", "Response", "Max"};
    const auto index = static_cast<std::size_t>(direction);
    return index < kNames.size() ? kNames[index] : std::string_view{};
}

}  // namespace net
