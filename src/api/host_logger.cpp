#include "api/host_logger.h"

#include <algorithm>

namespace qarvo3::api {

Logger::Logger(const qarvo_logger_t* host) noexcept : callback_(host->callback), user_data_(host->user_data) {
    SetLevel(host->level);
}

void Logger::SetLevel(unsigned threshold) noexcept {
    level = static_cast<int>(std::min<unsigned>(threshold, kMaxLevel));
}

void Logger::Log(unsigned lvl, const std::string& message, const SourceLocation& location) {
    qarvo_log_record_t record{};
    record.level = static_cast<qarvo_log_level_t>(std::min<unsigned>(lvl, kMaxLevel));
    record.message = message.c_str();
    record.function = location.function_name();
    record.file = location.file_name();
    record.line = static_cast<std::uint32_t>(location.line());
    record.column = static_cast<std::uint32_t>(location.column());
    callback_(&record, user_data_);
}

}  // namespace qarvo3::api
