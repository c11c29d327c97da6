/*
 * Registers the built-in dissectors, switches protocols on and off, and creates classifiers for
 * workers. Three pieces of state move together: the enabled set in the registry, a prototype
 * scratch that has to fit each enabled dissector, and the cached content databases in compiled_,
 * which are valid for one enabled set only. Toggling changes the set, drops the cache and refits
 * the scratch when enabling; CreateClassifier compiles the cache again on demand. The toggles by
 * name, by id and for all protocols share mutex_ with CreateClassifier, so no classifier is built
 * from a half-changed set.
 */
#include "protocol_bundle.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "foundation/protocol_table.h"
// The dissector header of every line of the protocol list, written by CMake from it.
#include "protocol_list/dissector_headers.h"

namespace qarvo3 {

namespace {
std::string_view Verb(bool enable) { return enable ? "enable" : "disable"; }

template <class Dissector, ProtocolId Id>
void RegisterListed(DissectorDatabase& registry) {
    // A line that pairs a dissector with another protocol's id stops the build instead of
    // registering it wrongly.
    static_assert(Dissector::kProtocolId == Id, "protocol_list.def: a line's dissector must carry that line's id");
    registry.RegisterDissector<Dissector>();
}
}  // namespace

ProtocolBundle::ProtocolBundle(ConfigurationPtr configuration, utils::LoggerPtr logger,
                               const Registration& registration)
    : utils::LoggerProvider(std::move(logger)),
      configuration_(std::move(configuration)),
      registry_(std::make_shared<DissectorDatabase>()) {
    registration(*registry_);
}

// Every line of the protocol list, in its order.
void ProtocolBundle::RegisterBuiltInDissectors(DissectorDatabase& registry) {
// Both kinds of line register alike; the slot and owner columns play no part here.
#define QARVO_PROTOCOL(constant, id, name, long_name, family, tags, slot, ns, header) \
    RegisterListed<ns::Dissector, protocols::constant>(registry);
#define QARVO_PROTOCOL_SHARING(constant, id, name, long_name, family, tags, owner, ns, header) \
    RegisterListed<ns::Dissector, protocols::constant>(registry);
#include "foundation/protocol_list.def"
}

// Expects the caller to hold mutex_, which is not recursive, so locking here again would deadlock.
Result ProtocolBundle::EnableProtocol(ProtocolId id) {
    // Read before CreateDissector, since afterwards the id would count as enabled either way and
    // the rollback could not tell a new dissector from an old one.
    const bool was_enabled = registry_->GetEnabledDissectors().contains(id);
    std::unique_ptr<IDissector>& dissector = registry_->CreateDissector(id, *this);
    // Comes before the scratch step, which may throw: the old databases must be gone by then.
    compiled_.reset();
    try {
        dissector->AllocateScratch(prototype_scratch_);
    } catch (...) {
        // A worker must never get a scratch too small for an enabled dissector's databases.
        if (!was_enabled) registry_->DestroyDissector(id);
        throw;
    }
    return Result::Success;
}

Result ProtocolBundle::ToggleProtocol(bool enable, std::string_view name) {
    const std::lock_guard lock(mutex_);
    const auto& by_name = registry_->GetDissectorInfos().get<ByName>();
    const auto found = by_name.find(std::string(name));
    if (found == by_name.end()) {
        QARVO_LOG(logger_, 4u, "Failed to {} protocol. Unknown protocol name: {}.", Verb(enable), name);
        return Result::NotFound;
    }
    if (enable) return EnableProtocol(found->id);
    registry_->DestroyDissector(found->id);
    compiled_.reset();
    return Result::Success;
}

Result ProtocolBundle::ToggleProtocol(bool enable, ProtocolId id) {
    const std::lock_guard lock(mutex_);
    const auto& by_id = registry_->GetDissectorInfos().get<ById>();
    if (by_id.find(id) == by_id.end()) {
        QARVO_LOG(logger_, 4u, "Failed to {} protocol. Unknown protocol ID: {}.", Verb(enable), id);
        return Result::NotFound;
    }
    if (enable) return EnableProtocol(id);
    registry_->DestroyDissector(id);
    compiled_.reset();
    return Result::Success;
}

Result ProtocolBundle::ToggleAllProtocols(bool enable) {
    const std::lock_guard lock(mutex_);
    compiled_.reset();
    if (!enable) {
        registry_->DestroyAllDissectors();
        // Disabling a single protocol leaves the prototype at its size; with no dissector left it
        // can start again from nothing.
        prototype_scratch_.Reset();
        return Result::Success;
    }
    std::vector<ProtocolId> enabled_before;
    for (const auto& [id, dissector] : registry_->GetEnabledDissectors()) enabled_before.push_back(id);
    registry_->CreateAllDissectors(*this);
    FitScratchToAll(enabled_before);
    return Result::Success;
}

// Every enabled dissector is fitted; one that cannot be and was created by this call is dropped
// again, so no worker gets a scratch too small for its databases. The first failure is rethrown.
void ProtocolBundle::FitScratchToAll(const std::vector<ProtocolId>& enabled_before) {
    // The ids are copied first because DestroyDissector below changes the enabled set, which must
    // not happen while that set is being walked.
    std::vector<ProtocolId> ids;
    for (const auto& [id, dissector] : registry_->GetEnabledDissectors()) ids.push_back(id);
    std::exception_ptr first_failure;
    for (const ProtocolId id : ids) {
        try {
            registry_->GetEnabledDissectors().at(id)->AllocateScratch(prototype_scratch_);
        } catch (...) {
            // With 1 enabled before and 2 and 3 created by this call, a failure on 2 destroys 2,
            // still fits 3 and then rethrows. A failure on 1 leaves 1 enabled.
            if (std::find(enabled_before.begin(), enabled_before.end(), id) == enabled_before.end())
                registry_->DestroyDissector(id);
            if (!first_failure) first_failure = std::current_exception();
        }
    }
    if (first_failure) std::rethrow_exception(first_failure);
}

Result ProtocolBundle::ToggleProtocolsByTag(bool, std::string_view) {
    QARVO_LOG(logger_, 4u, "Enabling/disabling signatures by tag is not implemented yet.");
    return Result::Failed;
}

Result ProtocolBundle::ToggleProtocolsByTag(bool, ProtocolTags) {
    QARVO_LOG(logger_, 4u, "Enabling/disabling signatures by tag is not implemented yet.");
    return Result::Failed;
}

Result ProtocolBundle::ToggleProtocolsByFamily(bool, std::string_view) {
    QARVO_LOG(logger_, 4u, "Enabling/disabling signatures by family is not implemented yet.");
    return Result::Failed;
}

Result ProtocolBundle::ToggleProtocolsByFamily(bool, FamilyId) {
    QARVO_LOG(logger_, 4u, "Enabling/disabling signatures by family is not implemented yet.");
    return Result::Failed;
}

// Until the first call, GetCasbClassifier gives dissectors a null pointer. Later calls assign into
// the existing object, because a new one would leave those dissectors with the old matcher.
void ProtocolBundle::SetCasbMatchCallback(qarvo_casb_match_callback_t matcher, void* user_data) {
    if (!casb_) {
        casb_ = std::make_shared<CasbClassifier>(matcher, user_data, logger_);
        return;
    }
    // Dissectors already hold this object: they see the new matcher at once.
    *casb_ = CasbClassifier(matcher, user_data, logger_);
}

InfoProvider ProtocolBundle::CreateInfoProvider() const { return InfoProvider(registry_, logger_); }

Classifier ProtocolBundle::CreateClassifier() {
    const std::lock_guard lock(mutex_);
    const EnabledDissectors& enabled = registry_->GetEnabledDissectors();
    // Compiled under the lock, so a second thread waits and then reuses the result. If compiling
    // throws, compiled_ stays null and the next call tries again.
    if (!compiled_) compiled_ = ContentScanners::Compile(enabled, logger_);
    // Each classifier gets its own copy of the prototype, because a Hyperscan scratch cannot serve
    // two scans at once.
    return Classifier(enabled, Scratch(prototype_scratch_), logger_, compiled_);
}

}  // namespace qarvo3
