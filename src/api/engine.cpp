// Exported functions that act on an engine.
#include <memory>
#include <string>

#include "api/frame.h"
#include "api/host_logger.h"

using namespace qarvo3;
using qarvo3::api::Guarded;
using qarvo3::api::Name;
using qarvo3::api::ToConfigStatus;
using qarvo3::api::ToStatus;
using qarvo3::api::Unwrap;
using qarvo3::api::Wrap;

namespace {

// The creation errors go straight to the host's callback, whatever its threshold; their records
// carry fixed line numbers so that hosts can tell them apart.
constexpr std::uint32_t kLineConfigurationEmpty = 34;
constexpr std::uint32_t kLineCreationFailed = 46;
constexpr std::uint32_t kLineCreationFailedUnknown = 51;
constexpr const char* kVersion = "3.0.0";

void ReportCreationError(const qarvo_logger_t& host, const char* message, std::uint32_t line) noexcept {
    qarvo_log_record_t record{};
    record.level = QARVO_LOG_LEVEL_ERROR;
    record.message = message;
    record.function = "qarvo_engine_create";
    record.file = __FILE__;
    record.line = line;
    record.column = 0;
    try {
        host.callback(&record, host.user_data);
    } catch (...) {
        // A host callback that throws must not take the process down; creation fails all the same.
    }
}

template <class Toggle>
int ToggleStatus(qarvo_engine_t* engine, Toggle&& toggle) noexcept {
    if (engine == nullptr) return QARVO_INVALID_ARGUMENT;
    return Guarded([&] { return ToStatus(toggle(Unwrap(engine))); });
}

template <class Toggle>
int ToggleByName(qarvo_engine_t* engine, const char* name, Toggle&& toggle) noexcept {
    if (engine == nullptr || name == nullptr) return QARVO_INVALID_ARGUMENT;
    return Guarded([&] { return ToStatus(toggle(Unwrap(engine), Name(name))); });
}

}  // namespace

extern "C" {

qarvo_engine_t* qarvo_engine_create(const char* config, const qarvo_logger_t* logger) {
    if (logger == nullptr || logger->callback == nullptr) return nullptr;
    if (config == nullptr) {
        ReportCreationError(*logger, "Configuration is empty.", kLineConfigurationEmpty);
        return nullptr;
    }
    try {
        auto engine = std::make_unique<Engine>(Name(config), std::make_shared<api::Logger>(logger));
        return Wrap(engine.release());
    } catch (const std::exception& e) {
        try {
            const std::string message = fmt::format("Failed to create engine. {}", e.what());
            ReportCreationError(*logger, message.c_str(), kLineCreationFailed);
        } catch (...) {
            ReportCreationError(*logger, "Failed to create engine. ", kLineCreationFailed);
        }
    } catch (...) {
        ReportCreationError(*logger, "Failed to create engine with unknown error.", kLineCreationFailedUnknown);
    }
    return nullptr;
}

void qarvo_engine_destroy(qarvo_engine_t* engine) {
    if (engine == nullptr) return;
    // Left in place while its workers live: a leak the host sees in its log, never a worker
    // reading freed dissector objects.
    Guarded([&] {
        if (!Unwrap(engine).RefuseDestroyWhileWorkersExist()) delete &Unwrap(engine);
        return 0;
    }, 0);
}

const char* qarvo_engine_version_get_string(const qarvo_engine_t* engine) {
    return engine == nullptr ? nullptr : kVersion;
}

int qarvo_engine_log_level_set(qarvo_engine_t* engine, qarvo_log_level_t level) {
    if (engine == nullptr) return QARVO_INVALID_ARGUMENT;
    return Guarded([&] {
        Unwrap(engine).SetLogLevel(level);
        return QARVO_OK;
    });
}

qarvo_worker_t* qarvo_worker_create(qarvo_engine_t* engine) {
    if (engine == nullptr) return nullptr;
    return Guarded([&] { return Wrap(Unwrap(engine).CreateWorker().release()); },
                   static_cast<qarvo_worker_t*>(nullptr));
}

void qarvo_worker_destroy(qarvo_worker_t* worker) {
    if (worker != nullptr) delete &Unwrap(worker);
}

int qarvo_casb_callbacks_set(qarvo_engine_t* engine, qarvo_casb_match_callback_t match,
                             qarvo_casb_id_get_callback_t id_get, qarvo_casb_name_get_callback_t name_get,
                             void* user_data) {
    if (engine == nullptr || match == nullptr || id_get == nullptr || name_get == nullptr)
        return QARVO_INVALID_ARGUMENT;
    return Guarded([&] {
        Unwrap(engine).SetCasbCallbacks(match, id_get, name_get, user_data);
        return QARVO_OK;
    });
}

int qarvo_engine_signature_enable_all(qarvo_engine_t* engine) {
    return ToggleStatus(engine, [](Engine& e) { return e.ToggleAllSignatures(true); });
}
int qarvo_engine_signature_disable_all(qarvo_engine_t* engine) {
    return ToggleStatus(engine, [](Engine& e) { return e.ToggleAllSignatures(false); });
}
int qarvo_engine_signature_enable_byname(qarvo_engine_t* engine, const char* short_name) {
    return ToggleByName(engine, short_name, [](Engine& e, std::string_view n) { return e.ToggleSignature(true, n); });
}
int qarvo_engine_signature_disable_byname(qarvo_engine_t* engine, const char* short_name) {
    return ToggleByName(engine, short_name,
                        [](Engine& e, std::string_view n) { return e.ToggleSignature(false, n); });
}
int qarvo_engine_signature_enable_byid(qarvo_engine_t* engine, uint32_t protocol_id) {
    return ToggleStatus(engine, [=](Engine& e) { return e.ToggleSignature(true, ProtocolId{protocol_id}); });
}
int qarvo_engine_signature_disable_byid(qarvo_engine_t* engine, uint32_t protocol_id) {
    return ToggleStatus(engine, [=](Engine& e) { return e.ToggleSignature(false, ProtocolId{protocol_id}); });
}
int qarvo_engine_signature_enable_bytag_byname(qarvo_engine_t* engine, const char* tag_name) {
    return ToggleByName(engine, tag_name,
                        [](Engine& e, std::string_view n) { return e.ToggleSignaturesByTag(true, n); });
}
int qarvo_engine_signature_disable_bytag_byname(qarvo_engine_t* engine, const char* tag_name) {
    return ToggleByName(engine, tag_name,
                        [](Engine& e, std::string_view n) { return e.ToggleSignaturesByTag(false, n); });
}
int qarvo_engine_signature_enable_bytag_byid(qarvo_engine_t* engine, uint32_t tags) {
    return ToggleStatus(engine, [=](Engine& e) { return e.ToggleSignaturesByTag(true, ProtocolTags{tags}); });
}
int qarvo_engine_signature_disable_bytag_byid(qarvo_engine_t* engine, uint32_t tags) {
    return ToggleStatus(engine, [=](Engine& e) { return e.ToggleSignaturesByTag(false, ProtocolTags{tags}); });
}
int qarvo_engine_signature_enable_byfamily_byname(qarvo_engine_t* engine, const char* family_name) {
    return ToggleByName(engine, family_name,
                        [](Engine& e, std::string_view n) { return e.ToggleSignaturesByFamily(true, n); });
}
int qarvo_engine_signature_disable_byfamily_byname(qarvo_engine_t* engine, const char* family_name) {
    return ToggleByName(engine, family_name,
                        [](Engine& e, std::string_view n) { return e.ToggleSignaturesByFamily(false, n); });
}
int qarvo_engine_signature_enable_byfamily_byid(qarvo_engine_t* engine, uint32_t family_id) {
    return ToggleStatus(engine, [=](Engine& e) { return e.ToggleSignaturesByFamily(true, FamilyId{family_id}); });
}
int qarvo_engine_signature_disable_byfamily_byid(qarvo_engine_t* engine, uint32_t family_id) {
    return ToggleStatus(engine, [=](Engine& e) { return e.ToggleSignaturesByFamily(false, FamilyId{family_id}); });
}

// The engine's configuration operations catch and log themselves.
int qarvo_engine_config_set_uint(qarvo_engine_t* engine, const char* name, uint64_t value) {
    if (engine == nullptr || name == nullptr) return QARVO_INVALID_ARGUMENT;
    return ToConfigStatus(Unwrap(engine).SetConfigParameter(Name(name), std::uint64_t{value}));
}
int qarvo_engine_config_set_double(qarvo_engine_t* engine, const char* name, double value) {
    if (engine == nullptr || name == nullptr) return QARVO_INVALID_ARGUMENT;
    return ToConfigStatus(Unwrap(engine).SetConfigParameter(Name(name), value));
}
int qarvo_engine_config_set_string(qarvo_engine_t* engine, const char* name, const char* value) {
    if (engine == nullptr || name == nullptr || value == nullptr) return QARVO_INVALID_ARGUMENT;
    return ToConfigStatus(Unwrap(engine).SetConfigParameter(Name(name), Name(value)));
}
int qarvo_engine_config_get_uint(qarvo_engine_t* engine, const char* name, uint64_t* out) {
    if (name == nullptr || out == nullptr || engine == nullptr) return QARVO_INVALID_ARGUMENT;
    return ToConfigStatus(Unwrap(engine).GetConfigParameter(Name(name), *out));
}
int qarvo_engine_config_get_double(qarvo_engine_t* engine, const char* name, double* out) {
    if (name == nullptr || out == nullptr || engine == nullptr) return QARVO_INVALID_ARGUMENT;
    return ToConfigStatus(Unwrap(engine).GetConfigParameter(Name(name), *out));
}
int qarvo_engine_config_get_string(qarvo_engine_t* engine, const char* name, const char** out) {
    if (name == nullptr || out == nullptr || engine == nullptr) return QARVO_INVALID_ARGUMENT;
    return ToConfigStatus(Unwrap(engine).GetConfigParameter(Name(name), *out));
}

}  // extern "C"
