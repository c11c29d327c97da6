#pragma once

#include <cstdint>
#include <optional>

#include <boost/container/small_vector.hpp>

#include "qarvo3.h"
#include "foundation/result.h"

namespace qarvo3 {

// What is known of one flow. The four change bits describe the last processing call; the
// classified and offloaded bits are sticky.
struct ClassificationResult {
    static constexpr std::uint64_t kProtocolsChanged = QARVO_RESULT_PROTOCOLS;
    static constexpr std::uint64_t kServicesChanged = QARVO_RESULT_SERVICES;
    static constexpr std::uint64_t kClientAppsChanged = QARVO_RESULT_CLIENT_APPS;
    static constexpr std::uint64_t kServerAppsChanged = QARVO_RESULT_SERVER_APPS;
    static constexpr std::uint64_t kClassified = QARVO_RESULT_CLASSIFIED;
    static constexpr std::uint64_t kOffloaded = QARVO_RESULT_OFFLOADED;

    boost::container::small_vector<ProtocolId, 2> protocols;  // outermost first
    boost::container::small_vector<ServiceId, 2> services;
    std::optional<ApplicationId> client_application;
    std::optional<ApplicationId> server_application;
    std::uint64_t flags = 0;
    // When engaged, the last entry of protocols is provisional and holds this id.
    std::optional<ProtocolId> provisional_protocol;

    // Confirms a provisional entry of the same id, replaces one of another id, else appends.
    void AddProtocol(ProtocolId id);
    void AddProvisionalProtocol(ProtocolId id);
    // Makes id the single service unless it already is the first one.
    void SetService(ServiceId id);
    void AddService(ServiceId id);
    void SetClientApplication(ApplicationId id);
    void SetServerApplication(ApplicationId id);
    // Fills what is missing with 0 and ends classification (classified and offloaded).
    void Finish();
    void MarkClassified() noexcept { flags |= kClassified; }

    bool IsFinal() const noexcept { return (flags & (kClassified | kOffloaded)) != 0; }
};

}  // namespace qarvo3
