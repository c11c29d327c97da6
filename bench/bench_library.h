#pragma once

// The host every benchmark program here drives: an engine with every protocol enabled and a
// worker, over the exported functions only.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "qarvo3.h"

namespace qarvo_bench {

inline constexpr std::uint64_t kFinalFlags = QARVO_RESULT_CLASSIFIED | QARVO_RESULT_OFFLOADED;

inline void IgnoreLog(const qarvo_log_record_t*, void*) {}

inline int MatchExampleTest(const char* url, std::uint32_t url_len, const char*, std::uint32_t, std::uint32_t* id, void*) {
    if (!url || std::string_view(url, url_len).find("example.test") == std::string_view::npos) return QARVO_NOT_FOUND;
    *id = 7;
    return QARVO_OK;
}
inline int NoServiceId(const char*, void*) { return QARVO_NOT_FOUND; }
inline int NoServiceName(std::uint32_t, char*, std::uint32_t, void*) { return QARVO_NOT_FOUND; }

// An engine with every protocol enabled and one worker.
class Library {
public:
    explicit Library(bool with_worker = true) {
        const qarvo_logger_t logger{IgnoreLog, nullptr, QARVO_LOG_LEVEL_OFF};
        engine_ = qarvo_engine_create("", &logger);
        if (!engine_ || qarvo_casb_callbacks_set(engine_, MatchExampleTest, NoServiceId, NoServiceName, nullptr) ||
            qarvo_engine_signature_enable_all(engine_))
            throw std::runtime_error("engine set-up failed");
        if (with_worker && !(worker_ = qarvo_worker_create(engine_))) throw std::runtime_error("no worker");
    }
    ~Library() {
        if (worker_) qarvo_worker_destroy(worker_);
        qarvo_engine_destroy(engine_);
    }
    Library(const Library&) = delete;  // owns the engine
    Library& operator=(const Library&) = delete;

    qarvo_engine_t* engine() const { return engine_; }
    qarvo_worker_t* worker() const { return worker_; }

    // The flow's result flags after one payload (0 when a call failed; `status`, when given, says
    // which status the calls returned).
    std::uint64_t Feed(qarvo_flow_t* flow, const std::uint8_t* data, std::size_t size, std::uint8_t direction,
                       int* status = nullptr) const {
        static const timespec kTime{};
        const qarvo_result_t* result = nullptr;
        int rc = qarvo_worker_data_set(worker_, data, static_cast<int>(size), &kTime, direction);
        if (rc == QARVO_OK) rc = qarvo_worker_process(worker_, flow, &result);
        if (status) *status = rc;
        if (rc != QARVO_OK || !result) return 0;
        return *qarvo_result_flags_get(result);
    }

private:
    qarvo_engine_t* engine_ = nullptr;
    qarvo_worker_t* worker_ = nullptr;
};

}  // namespace qarvo_bench
