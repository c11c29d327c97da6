#include "dissector_database.h"

#include <algorithm>
#include <vector>

namespace qarvo3 {

namespace {
constexpr std::size_t kInitialBuckets = 53;
}

DissectorDatabase::DissectorDatabase() {
    auto set_up = [](auto& index) {
        index.max_load_factor(1.0f);
        index.rehash(kInitialBuckets);
    };
    set_up(infos_.get<ById>());
    set_up(infos_.get<ByName>());
    set_up(infos_.get<ByFamily>());
}

std::unique_ptr<IDissector>& DissectorDatabase::CreateDissector(ProtocolId id,
                                                                const IDissectorParametersProvider& provider) {
    const auto factory = factories_.find(id);
    if (factory == factories_.end())
        throw std::runtime_error(fmt::format("Dissector with id {} is not registered.", id));
    auto created = factory->second(provider);
    return enabled_.try_emplace(id, std::move(created)).first->second;
}

void DissectorDatabase::CreateAllDissectors(const IDissectorParametersProvider& provider) {
    std::vector<ProtocolId> ids;
    ids.reserve(factories_.size());
    for (const auto& [id, factory] : factories_) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (const ProtocolId id : ids) CreateDissector(id, provider);
}

void DissectorDatabase::DestroyDissector(ProtocolId id) { enabled_.erase(id); }

void DissectorDatabase::DestroyAllDissectors() noexcept { enabled_.clear(); }

}  // namespace qarvo3
