/*
 * Turns Result and Direction values into text by searching one compile-time table per enum.
 */
#include "foundation/enum_names.h"
#include "foundation/net.h"
#include "foundation/result.h"

namespace qarvo3 {

std::string_view ResultName(Result result) noexcept {
    // An enumerator added to Result needs an entry here too: without one, value 9 would get an
    // empty name and PrintTo would write "(9)".
    static constexpr std::array kNames = {
        QARVO_ENUM_NAME(Result, Success),          QARVO_ENUM_NAME(Result, Failed),
        QARVO_ENUM_NAME(Result, NeedMoreData),     QARVO_ENUM_NAME(Result, Malformed),
        QARVO_ENUM_NAME(Result, InvalidParameter), QARVO_ENUM_NAME(Result, NotFound),
        QARVO_ENUM_NAME(Result, Disabled),         QARVO_ENUM_NAME(Result, BufferTooSmall),
        QARVO_ENUM_NAME(Result, Finished)};
    return NameOf(result, kNames);
}

}  // namespace qarvo3

namespace net {

std::string_view DirectionName(Direction direction) noexcept {
    // Max has an entry as well, so it gives "Max", while 4 gives "".
    static constexpr std::array kNames = {QARVO_ENUM_NAME(Direction, Undefined), QARVO_ENUM_NAME(Direction, Request),
                                          QARVO_ENUM_NAME(Direction, Response), QARVO_ENUM_NAME(Direction, Max)};
    return qarvo3::NameOf(direction, kNames);
}

}  // namespace net
