/*
 * Brings one engine's logger, configuration, protocol bundle and info provider together behind one
 * object, through which protocols are toggled, parameters are read or set and workers are made.
 * Workers depend on the engine's dissectors, so they have to go first. Ask
 * RefuseDestroyWhileWorkersExist before deleting an engine.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "configuration.h"
#include "info_provider.h"
#include "foundation/logger.h"
#include "protocol_bundle.h"
#include "qarvo3.h"
#include "foundation/result.h"
#include "worker_count.h"

namespace qarvo3 {

// A declaration is enough to return the unique_ptr below; code that destroys the worker needs the
// full type.
class Worker;

// The object behind a qarvo_engine_t handle.
class Engine {
public:
    Engine(std::string_view configuration_text, utils::LoggerPtr logger,
           const ProtocolBundle::Registration& registration = ProtocolBundle::RegisterBuiltInDissectors);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void SetCasbCallbacks(qarvo_casb_match_callback_t matcher, qarvo_casb_id_get_callback_t id_get,
                          qarvo_casb_name_get_callback_t name_get, void* user_data);
    std::unique_ptr<Worker> CreateWorker();
    void SetLogLevel(qarvo_log_level_t level);

    Result ToggleAllSignatures(bool enable);
    Result ToggleSignature(bool enable, std::string_view name);
    Result ToggleSignature(bool enable, ProtocolId id);
    Result ToggleSignaturesByTag(bool enable, std::string_view tag);
    Result ToggleSignaturesByTag(bool enable, ProtocolTags tags);
    Result ToggleSignaturesByFamily(bool enable, std::string_view family);
    Result ToggleSignaturesByFamily(bool enable, FamilyId family);

    // The argument's type picks the overload. A plain int such as 5 converts equally well to
    // uint64_t and double, so the call is ambiguous and does not compile; pass std::uint64_t{5} or
    // 5.0.
    Result SetConfigParameter(std::string_view name, std::uint64_t value);
    Result SetConfigParameter(std::string_view name, double value);
    Result SetConfigParameter(std::string_view name, std::string_view value);
    Result GetConfigParameter(std::string_view name, std::uint64_t& value);
    Result GetConfigParameter(std::string_view name, double& value);
    Result GetConfigParameter(std::string_view name, const char*& value);

    const InfoProvider& GetInfoProvider() const noexcept { return info_provider_; }

    // True (after a level-4 message) while workers of this engine exist: they refer to its
    // dissector objects, so the engine must stay.
    bool RefuseDestroyWhileWorkersExist() const;

private:
    bool RefuseDisableWhileWorkersExist(bool enable);
    template <class Value, class Set>
    Result GuardedSet(std::string_view name, const Value& value, Set&& set);
    template <class Value>
    Result GuardedGet(std::string_view name, Value& value);

    // Members are built in this order and destroyed in reverse, so the logger and configuration
    // exist before the bundle and info provider and are released after them.
    utils::LoggerPtr logger_;
    ConfigurationPtr configuration_;
    ProtocolBundle bundle_;
    InfoProvider info_provider_;
    WorkerCount workers_ = std::make_shared<std::atomic<std::uint32_t>>(0);
};

}  // namespace qarvo3
