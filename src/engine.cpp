/*
 * Fronts the classification engine: it owns the configuration and the protocol bundle built on it,
 * creates workers, and turns host requests into calls on those two. Configuration text is parsed
 * during construction, before the bundle exists. Parameter access goes through a pair of guarded
 * templates that turn exceptions into Result codes. The counter behind workers_ is shared with the
 * workers created here, and its value decides whether disabling a signature by name, by id or all
 * at once is refused. The order for those calls is therefore to toggle first and create workers
 * afterwards, or to destroy the workers before disabling.
 */
#include "engine.h"

#include <algorithm>

#include "foundation/exceptions.h"
#include "worker.h"

namespace qarvo3 {

namespace {
std::string_view Verb(bool enable) { return enable ? "enables" : "disables"; }

// Starts from kDefaultParameters and lays the text over them; empty text skips the parser and
// leaves the defaults as they are. An exception thrown while parsing is not caught here, so it
// leaves the Engine constructor and no engine comes into being.
ConfigurationPtr MakeConfiguration(std::string_view text, const utils::LoggerPtr& logger) {
    auto configuration = std::make_shared<Configuration>(logger, kDefaultParameters);
    if (!text.empty()) configuration->DoParseConfiguration(text);
    return configuration;
}
}  // namespace

// Each initializer reads members set before it: the configuration needs logger_, the bundle needs
// both, and the info provider comes from the bundle. Members are initialized in declaration order,
// so the class must keep declaring them in this sequence.
Engine::Engine(std::string_view configuration_text, utils::LoggerPtr logger,
               const ProtocolBundle::Registration& registration)
    : logger_(std::move(logger)),
      configuration_(MakeConfiguration(configuration_text, logger_)),
      bundle_(configuration_, logger_, registration),
      info_provider_(bundle_.CreateInfoProvider()) {
    QARVO_LOG(logger_, 2u, "QARVO 3.0 Engine was created (this={}).", fmt::ptr(this));
}

// The body runs before the members are destroyed, so logger_ is still usable here.
Engine::~Engine() { QARVO_LOG(logger_, 2u, "QARVO Engine was destroyed (this={}).", fmt::ptr(this)); }

// The callbacks are split between two owners: the matcher goes to the bundle, the id and name
// getters to the info provider. Both receive the same user_data pointer.
void Engine::SetCasbCallbacks(qarvo_casb_match_callback_t matcher, qarvo_casb_id_get_callback_t id_get,
                              qarvo_casb_name_get_callback_t name_get, void* user_data) {
    QARVO_LOG(logger_, 2u, "QARVO Engine sets CASB callbacks (this={}).", fmt::ptr(this));
    bundle_.SetCasbMatchCallback(matcher, user_data);
    info_provider_.SetServiceCallbacks(id_get, name_get, user_data);
}

std::unique_ptr<Worker> Engine::CreateWorker() {
    QARVO_LOG(logger_, 2u, "QARVO Engine creates worker (this={}).", fmt::ptr(this));
    // The worker receives the same counter that the two Refuse checks load.
    return std::make_unique<Worker>(bundle_.CreateClassifier(), logger_, workers_);
}

void Engine::SetLogLevel(qarvo_log_level_t level) {
    QARVO_LOG(logger_, 2u, "QARVO Engine sets log level to '{}' (this={}).", static_cast<unsigned>(level),
              fmt::ptr(this));
    if (logger_) logger_->SetLevel(level);  // the host's logger caps it at "off"
}

// True means the caller must stop. Enabling passes without reading the counter. With enable false
// and 2 workers it logs the count and returns true, so ToggleSignature answers Failed and the
// bundle is not touched.
bool Engine::RefuseDisableWhileWorkersExist(bool enable) {
    if (enable) return false;
    const std::uint32_t workers = workers_->load();
    if (workers == 0) return false;
    // Workers and their flows hold raw pointers to the dissector objects that disabling destroys.
    QARVO_LOG(logger_, 4u,
              "Cannot disable signatures while {} workers exist; destroy the workers first (this={}).", workers,
              fmt::ptr(this));
    return true;
}

// Only answers and logs. The destructor does not call it, so whoever deletes the engine has to ask
// first.
bool Engine::RefuseDestroyWhileWorkersExist() const {
    const std::uint32_t workers = workers_->load();
    if (workers == 0) return false;
    QARVO_LOG(logger_, 4u,
              "Cannot destroy the engine while {} workers exist; destroy the workers first (this={}).", workers,
              fmt::ptr(this));
    return true;
}

Result Engine::ToggleAllSignatures(bool enable) {
    QARVO_LOG(logger_, 2u, "QARVO Engine {} all signatures (this={}).", Verb(enable), fmt::ptr(this));
    if (RefuseDisableWhileWorkersExist(enable)) return Result::Failed;
    return bundle_.ToggleAllProtocols(enable);
}

Result Engine::ToggleSignature(bool enable, std::string_view name) {
    QARVO_LOG(logger_, 2u, "QARVO Engine {} signature '{}' (this={}).", Verb(enable), name, fmt::ptr(this));
    if (RefuseDisableWhileWorkersExist(enable)) return Result::Failed;
    return bundle_.ToggleProtocol(enable, name);
}

Result Engine::ToggleSignature(bool enable, ProtocolId id) {
    QARVO_LOG(logger_, 2u, "QARVO Engine {} signature '{}' (this={}).", Verb(enable), id, fmt::ptr(this));
    if (RefuseDisableWhileWorkersExist(enable)) return Result::Failed;
    return bundle_.ToggleProtocol(enable, id);
}

Result Engine::ToggleSignaturesByTag(bool enable, std::string_view tag) {
    QARVO_LOG(logger_, 2u, "QARVO Engine {} signatures by tag '{}' (this={}).", Verb(enable), tag, fmt::ptr(this));
    return bundle_.ToggleProtocolsByTag(enable, tag);
}

Result Engine::ToggleSignaturesByTag(bool enable, ProtocolTags tags) {
    QARVO_LOG(logger_, 2u, "QARVO Engine {} signatures by tag '{}' (this={}).", Verb(enable), tags, fmt::ptr(this));
    return bundle_.ToggleProtocolsByTag(enable, tags);
}

Result Engine::ToggleSignaturesByFamily(bool enable, std::string_view family) {
    QARVO_LOG(logger_, 2u, "QARVO Engine {} signatures by family '{}' (this={}).", Verb(enable), family,
              fmt::ptr(this));
    return bundle_.ToggleProtocolsByFamily(enable, family);
}

Result Engine::ToggleSignaturesByFamily(bool enable, FamilyId family) {
    QARVO_LOG(logger_, 2u, "QARVO Engine {} signatures by family '{}' (this={}).", Verb(enable), family,
              fmt::ptr(this));
    return bundle_.ToggleProtocolsByFamily(enable, family);
}

// The callable does the actual store; value is passed alongside only for the log messages.
// Exceptions not derived from std::exception still reach the caller.
template <class Value, class Set>
Result Engine::GuardedSet(std::string_view name, const Value& value, Set&& set) {
    QARVO_LOG(logger_, 2u, "QARVO Engine sets parameter '{}' to value '{}' (this={}).", name, value, fmt::ptr(this));
    try {
        set();
    } catch (const NotFoundConfigException& e) {
        // Handlers are tried in order, so this one stays ahead of the general one to keep an
        // unknown name distinct from a rejected value.
        QARVO_LOG(logger_, 4u, "Parameter '{}' is not found: {}.", name, e.what());
        return Result::NotFound;
    } catch (const std::exception& e) {
        QARVO_LOG(logger_, 4u, "Failed to set parameter '{}' to value '{}': {}.", name, value, e.what());
        return Result::Failed;
    }
    return Result::Success;
}

Result Engine::SetConfigParameter(std::string_view name, std::uint64_t value) {
    return GuardedSet(name, value, [&] { configuration_->SetValue(name, value); });
}

Result Engine::SetConfigParameter(std::string_view name, double value) {
    return GuardedSet(name, value, [&] { configuration_->SetValue(name, value); });
}

// Text goes through SetFromString, while the numeric overloads call SetValue with their own type.
Result Engine::SetConfigParameter(std::string_view name, std::string_view value) {
    return GuardedSet(name, value, [&] { configuration_->SetFromString(name, value); });
}

template <class Value>
Result Engine::GuardedGet(std::string_view name, Value& value) {
    try {
        // Reading into a local keeps the caller's variable intact on failure: if it held 7 and the
        // name is unknown, the result is NotFound and it still holds 7.
        Value read{};
        configuration_->GetValue(name, read);
        value = read;
    } catch (const NotFoundConfigException& e) {
        QARVO_LOG(logger_, 4u, "Parameter '{}' is not found: {}.", name, e.what());
        return Result::NotFound;
    } catch (const std::exception& e) {
        QARVO_LOG(logger_, 4u, "Failed to get parameter '{}': {}.", name, e.what());
        return Result::Failed;
    }
    return Result::Success;
}

Result Engine::GetConfigParameter(std::string_view name, std::uint64_t& value) { return GuardedGet(name, value); }
Result Engine::GetConfigParameter(std::string_view name, double& value) { return GuardedGet(name, value); }
// Here Value is const char*, so only the pointer is assigned and GuardedGet makes no copy of the
// text.
Result Engine::GetConfigParameter(std::string_view name, const char*& value) { return GuardedGet(name, value); }

}  // namespace qarvo3
