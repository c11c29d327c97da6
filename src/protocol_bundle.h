#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "classifier/classifier.h"
#include "classifier/dissector.h"
#include "configuration.h"
#include "dissector_database.h"
#include "hyperscan/hyperscan.h"
#include "info_provider.h"
#include "foundation/logger.h"
#include "services/casb_classifier.h"

namespace qarvo3 {

// Knows the protocols, creates and destroys their dissector objects, owns the prototype scratch
// and the cloud-service classifier, and gives each new worker a classifier.
class ProtocolBundle : private IDissectorParametersProvider, private utils::LoggerProvider {
public:
    using Registration = std::function<void(DissectorDatabase&)>;

    // Registers every dissector the library has, in the order of the protocol table.
    static void RegisterBuiltInDissectors(DissectorDatabase& registry);

    // Tests may register dissectors of their own.
    ProtocolBundle(ConfigurationPtr configuration, utils::LoggerPtr logger,
                   const Registration& registration = RegisterBuiltInDissectors);
    virtual ~ProtocolBundle() = default;
    ProtocolBundle(const ProtocolBundle&) = delete;
    ProtocolBundle& operator=(const ProtocolBundle&) = delete;

    Result ToggleProtocol(bool enable, std::string_view name);
    Result ToggleProtocol(bool enable, ProtocolId id);
    Result ToggleAllProtocols(bool enable);
    Result ToggleProtocolsByTag(bool enable, std::string_view tag);
    Result ToggleProtocolsByTag(bool enable, ProtocolTags tags);
    Result ToggleProtocolsByFamily(bool enable, std::string_view family);
    Result ToggleProtocolsByFamily(bool enable, FamilyId family);

    void SetCasbMatchCallback(qarvo_casb_match_callback_t matcher, void* user_data);
    InfoProvider CreateInfoProvider() const;
    // Workers over the same enabled set share one set of compiled content databases.
    Classifier CreateClassifier();

    const EnabledDissectors& GetEnabledDissectors() const noexcept { return registry_->GetEnabledDissectors(); }

private:
    utils::LoggerPtr GetLogger() const override { return logger_; }
    ConfigurationPtr GetConfiguration() const override { return configuration_; }
    CasbClassifier::Ptr GetCasbClassifier() const override { return casb_; }

    Result EnableProtocol(ProtocolId id);
    void FitScratchToAll(const std::vector<ProtocolId>& enabled_before);

    ConfigurationPtr configuration_;
    std::shared_ptr<DissectorDatabase> registry_;
    Scratch prototype_scratch_;
    CasbClassifier::Ptr casb_;
    // Compiled for the enabled set of the moment; dropped whenever that set changes.
    std::shared_ptr<const ContentScanners> compiled_;
    // Hosts may create workers on several threads at once, and each may fill the database cache.
    std::mutex mutex_;
};

}  // namespace qarvo3
