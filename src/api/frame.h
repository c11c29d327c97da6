#pragma once

#include <cstring>
#include <string_view>

#include "engine.h"
#include "qarvo3.h"
#include "foundation/result.h"
#include "worker.h"

namespace qarvo3::api {

// The general mapping of results to statuses.
constexpr int ToStatus(Result result) noexcept {
    constexpr int kFromInvalidParameter[] = {QARVO_INVALID_ARGUMENT, QARVO_NOT_FOUND, QARVO_DISABLED,
                                             QARVO_BUFFER_TOO_SMALL};
    const auto value = static_cast<unsigned>(result);
    if (value == 0) return QARVO_OK;
    if (value >= 4 && value <= 7) return kFromInvalidParameter[value - 4];
    return QARVO_ERROR;
}

// The mapping of the configuration functions.
constexpr int ToConfigStatus(Result result) noexcept {
    if (result == Result::Success) return QARVO_OK;
    if (result == Result::Failed) return QARVO_ERROR;
    return QARVO_NOT_FOUND;
}

// No exception ever leaves an exported function: it becomes -1 (or the fallback value).
template <class Body, class Fallback = int>
auto Guarded(Body&& body, Fallback fallback = QARVO_ERROR) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

// The handles are the addresses of the library's objects.
inline Engine& Unwrap(qarvo_engine_t* engine) noexcept { return *reinterpret_cast<Engine*>(engine); }
inline const Engine& Unwrap(const qarvo_engine_t* engine) noexcept {
    return *reinterpret_cast<const Engine*>(engine);
}
inline Worker& Unwrap(qarvo_worker_t* worker) noexcept { return *reinterpret_cast<Worker*>(worker); }
inline qarvo_engine_t* Wrap(Engine* engine) noexcept { return reinterpret_cast<qarvo_engine_t*>(engine); }
inline qarvo_worker_t* Wrap(Worker* worker) noexcept { return reinterpret_cast<qarvo_worker_t*>(worker); }

inline const ClassificationResult& Unwrap(const qarvo_result_t* result) noexcept {
    return *reinterpret_cast<const ClassificationResult*>(result);
}
inline const qarvo_result_t* Wrap(const ClassificationResult* result) noexcept {
    return reinterpret_cast<const qarvo_result_t*>(result);
}

inline std::string_view Name(const char* text) noexcept { return {text, std::strlen(text)}; }

}  // namespace qarvo3::api
