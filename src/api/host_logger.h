#pragma once

#include "foundation/logger.h"
#include "qarvo3.h"

namespace qarvo3::api {

// The engine's logger: hands every message to the host's callback as a record.
class Logger : public common::ILogger {
public:
    static constexpr qarvo_log_level_t kMaxLevel = QARVO_LOG_LEVEL_OFF;

    explicit Logger(const qarvo_logger_t* host) noexcept;
    void SetLevel(unsigned threshold) noexcept override;
    void Log(unsigned level, const std::string& message, const SourceLocation& location) override;

private:
    qarvo_log_callback_t callback_;
    void* user_data_;
};

}  // namespace qarvo3::api
