#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <version>

#include <fmt/format.h>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace qarvo3 {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14 over libstdc++ 12 has no std::source_location: the same four fields from the builtins.
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            const char* function = __builtin_FUNCTION(),
                                            std::uint_least32_t line = __builtin_LINE(),
                                            std::uint_least32_t column = __builtin_COLUMN()) noexcept {
        SourceLocation location;
        location.file_ = file;
        location.function_ = function;
        location.line_ = line;
        location.column_ = column;
        return location;
    }
    constexpr SourceLocation() noexcept = default;
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr std::uint_least32_t line() const noexcept { return line_; }
    constexpr std::uint_least32_t column() const noexcept { return column_; }

private:
    const char* file_ = "";
    const char* function_ = "";
    std::uint_least32_t line_ = 0;
    std::uint_least32_t column_ = 0;
};
#endif

}  // namespace qarvo3

namespace common {

// Where every message of the library goes. Levels: 1 debug, 2 info, 3 warning, 4 error.
class ILogger {
public:
    virtual ~ILogger() = default;
    virtual void Log(unsigned level, const std::string& message, const qarvo3::SourceLocation& location) = 0;
    // A logger may bound the threshold it accepts.
    virtual void SetLevel(unsigned threshold) noexcept { level = static_cast<int>(threshold); }

    int level = 3;  // threshold: a message is produced only when its level is at least this
};

}  // namespace common

namespace utils {

using LoggerPtr = std::shared_ptr<common::ILogger>;

// Mix-in for objects that share ownership of their logger.
class LoggerProvider {
public:
    explicit LoggerProvider(LoggerPtr logger) noexcept : logger_(std::move(logger)) {}
    const LoggerPtr& GetLogger() const noexcept { return logger_; }

protected:
    LoggerPtr logger_;
};

// Mix-in for short-lived objects that borrow the logger of their owner; they must not outlive it.
class LoggerProviderRef {
public:
    explicit LoggerProviderRef(const LoggerPtr& logger) noexcept : logger_(&logger) {}
    const LoggerPtr& GetLogger() const noexcept { return *logger_; }

private:
    const LoggerPtr* logger_;
};

inline common::ILogger* LoggerOf(const LoggerPtr& logger) noexcept { return logger.get(); }
inline common::ILogger* LoggerOf(common::ILogger* logger) noexcept { return logger; }

// Writes the fallback line to standard error when logging itself failed.
void ReportLogFailure(const qarvo3::SourceLocation& location, const char* what) noexcept;

template <class... Args>
void WriteLog(common::ILogger& logger, unsigned level, const qarvo3::SourceLocation& location,
              fmt::format_string<Args...> format, Args&&... args) noexcept {
    try {
        const std::string message = fmt::format(format, std::forward<Args>(args)...);
        logger.Log(level, message, location);
    } catch (const std::exception& e) {
        ReportLogFailure(location, e.what());
    } catch (...) {
        ReportLogFailure(location, nullptr);
    }
}

inline bool ShouldLog(const common::ILogger* logger, unsigned level) noexcept {
    return logger != nullptr && logger->level <= static_cast<int>(level);
}

}  // namespace utils

// The threshold is tested before any argument is evaluated, so a suppressed message costs one
// comparison. Nothing escapes: a failure while logging goes to standard error.
#define QARVO_LOG(logger, lvl, ...)                                                              \
    do {                                                                                         \
        if (auto* qarvo_log_ = ::utils::LoggerOf(logger); ::utils::ShouldLog(qarvo_log_, (lvl))) \
            ::utils::WriteLog(*qarvo_log_, (lvl), ::qarvo3::SourceLocation::current(), __VA_ARGS__); \
    } while (0)
