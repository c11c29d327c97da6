#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <fmt/format.h>

#include "classifier/dissector.h"

namespace qarvo3 {

struct ById {};
struct ByName {};
struct ByFamily {};

using DissectorInfos = boost::multi_index_container<
    DissectorInfo,
    boost::multi_index::indexed_by<
        boost::multi_index::hashed_unique<boost::multi_index::tag<ById>,
                                          boost::multi_index::member<DissectorInfo, ProtocolId, &DissectorInfo::id>>,
        boost::multi_index::hashed_unique<boost::multi_index::tag<ByName>,
                                          boost::multi_index::member<DissectorInfo, std::string, &DissectorInfo::name>>,
        boost::multi_index::hashed_non_unique<
            boost::multi_index::tag<ByFamily>, boost::multi_index::member<DissectorInfo, FamilyId, &DissectorInfo::family>>>>;

// The registry: a factory and a record per protocol, and the enabled dissector objects it owns.
class DissectorDatabase {
public:
    using Factory = std::function<std::unique_ptr<IDissector>(const IDissectorParametersProvider&)>;

    DissectorDatabase();

    template <class DissectorClass>
    void RegisterDissector() {
        const DissectorInfo info = DissectorClass::GetDissectorInfo();
        if (!infos_.insert(info).second)
            throw std::runtime_error(fmt::format("Dissector with ID {} already registered.", info.id));
        factories_[info.id] = [](const IDissectorParametersProvider& provider) -> std::unique_ptr<IDissector> {
            return std::make_unique<DissectorClass>(provider);
        };
    }

    // Creates a new object every time; an id already enabled keeps its existing object.
    std::unique_ptr<IDissector>& CreateDissector(ProtocolId id, const IDissectorParametersProvider& provider);
    // In ascending protocol id; the first exception stops it, what was created stays enabled.
    void CreateAllDissectors(const IDissectorParametersProvider& provider);
    void DestroyDissector(ProtocolId id);
    void DestroyAllDissectors() noexcept;

    const DissectorInfos& GetDissectorInfos() const noexcept { return infos_; }
    const EnabledDissectors& GetEnabledDissectors() const noexcept { return enabled_; }

private:
    std::unordered_map<ProtocolId, Factory> factories_;
    DissectorInfos infos_;
    EnabledDissectors enabled_;
};

}  // namespace qarvo3
