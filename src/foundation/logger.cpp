/*
 * Last resort when logging itself throws: prints the call's location to standard error through
 * stdio, without going back to the logger.
 */
#include "foundation/logger.h"

#include <cstdio>

namespace utils {

void ReportLogFailure(const qarvo3::SourceLocation& location, const char* what) noexcept {
    const auto line = static_cast<unsigned>(location.line());
    const auto column = static_cast<unsigned>(location.column());
    // A null what stands for an exception not derived from std::exception; %s must not receive
    // null.
    if (what != nullptr)
        std::fprintf(stderr, "[%s:%u:%u %s] Received exception in log: %s\n", location.file_name(), line, column,
                     location.function_name(), what);
    else
        std::fprintf(stderr, "[%s:%u:%u %s] Received exception in log\n", location.file_name(), line, column,
                     location.function_name());
}

}  // namespace utils
