/*
 * Declares id and name look-ups for protocols, services and applications, with walks over the
 * known protocols and applications. Protocol data sits in a dissector database held by shared
 * pointer, applications in a table of the object's own, and the service callbacks can be installed
 * after construction. Look-ups return a Result and hand the answer back through an out parameter.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include "dissector_database.h"
#include "foundation/logger.h"
#include "qarvo3.h"
#include "foundation/result.h"

namespace qarvo3 {

struct ApplicationInfo {
    ApplicationId id = 0;
    std::string name;
    std::uint8_t flag = 0;  // handed to the host by the enumeration
};

using ApplicationInfos = boost::multi_index_container<
    ApplicationInfo,
    boost::multi_index::indexed_by<
        boost::multi_index::hashed_unique<boost::multi_index::tag<ById>,
                                          boost::multi_index::member<ApplicationInfo, ApplicationId, &ApplicationInfo::id>>,
        boost::multi_index::hashed_unique<boost::multi_index::tag<ByName>,
                                          boost::multi_index::member<ApplicationInfo, std::string, &ApplicationInfo::name>>>>;

// Answers the host's questions about protocol, service and application ids and names.
// Look-ups never throw; each failure writes one level-4 message.
class InfoProvider : private utils::LoggerProvider {
public:
    InfoProvider(std::shared_ptr<const DissectorDatabase> registry, utils::LoggerPtr logger);

    void SetServiceCallbacks(qarvo_casb_id_get_callback_t id_get, qarvo_casb_name_get_callback_t name_get,
                             void* user_data) noexcept;

    Result GetProtocolId(std::string_view name, ProtocolId& id) const;
    Result GetProtocolName(ProtocolId id, const char** name) const;
    Result GetServiceId(std::string_view name, ServiceId& id) const;
    Result GetServiceName(ServiceId id, const char** name) const;
    // Fills memory the caller owns, so unlike the pointer from GetServiceName the text does not
    // depend on how long some other string lives.
    Result SaveServiceNameToBuffer(ServiceId id, std::span<char> buffer, std::size_t& written) const;
    Result GetApplicationId(std::string_view name, ApplicationId& id) const;
    Result GetApplicationName(ApplicationId id, const char** name) const;

    // In the order ids 1, 2, 3, 4.
    void ForEachApplication(const std::function<void(const ApplicationInfo&)>& visit) const;
    void ForEachProtocol(const std::function<void(const DissectorInfo&)>& visit) const;
    void ForEachEnabledProtocol(const std::function<void(const DissectorInfo&)>& visit) const;

private:
    // Shared ownership lets a provider outlive the bundle that created it.
    std::shared_ptr<const DissectorDatabase> registry_;
    // Both indexes are unique, so an entry repeating an existing id or name is refused on
    // insertion. Hashed indexes have no defined order, so walking one cannot give the id order
    // ForEachApplication promises.
    ApplicationInfos applications_;
    qarvo_casb_id_get_callback_t id_get_ = nullptr;
    qarvo_casb_name_get_callback_t name_get_ = nullptr;
    // Opaque and not owned: the implicit destructor leaves it alone.
    void* user_data_ = nullptr;
};

}  // namespace qarvo3
