/*
 * Translates between names and ids for protocols, services and applications, and lists the
 * protocols and applications. Protocols come from the dissector registry, applications from a
 * fixed table copied into an indexed container, and services from callbacks the host installs. In
 * all three, id 0 and the name "unknown" stand for each other and are answered before any lookup.
 * Ids, name pointers and lengths are written only on Success.
 */
#include "info_provider.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qarvo3 {

namespace {

// Its data() is handed out as a C string, which works because a literal is NUL-terminated and
// lives as long as the program.
constexpr std::string_view kUnknown = "unknown";
constexpr int kNameBufferTooSmall = -7;  // the host's name callback: buffer too small

// The built-in client applications; their ids are the browser ids.
const std::array<ApplicationInfo, 4>& BuiltInApplications() {
    // Ids start at 1, since 0 is the unknown application.
    static const std::array<ApplicationInfo, 4> kApplications = {{
        {1, "chrome", 0},
        {2, "edge", 0},
        {3, "firefox", 0},
        {4, "opera", 0},
    }};
    return kApplications;
}

}  // namespace

InfoProvider::InfoProvider(std::shared_ptr<const DissectorDatabase> registry, utils::LoggerPtr logger)
    : utils::LoggerProvider(std::move(logger)), registry_(std::move(registry)) {
    for (const ApplicationInfo& info : BuiltInApplications()) applications_.insert(info);
}

// A null callback switches its lookup off: anything but the unknown service is then reported as
// not found. Both callbacks get user_data back unchanged.
void InfoProvider::SetServiceCallbacks(qarvo_casb_id_get_callback_t id_get, qarvo_casb_name_get_callback_t name_get,
                                       void* user_data) noexcept {
    id_get_ = id_get;
    name_get_ = name_get;
    user_data_ = user_data;
}

Result InfoProvider::GetProtocolId(std::string_view name, ProtocolId& id) const {
    if (name == kUnknown) {
        id = 0;
        return Result::Success;
    }
    const auto& by_name = registry_->GetDissectorInfos().get<ByName>();
    const auto found = by_name.find(std::string(name));
    if (found == by_name.end()) {
        QARVO_LOG(logger_, 4u, "Protocol with name '{}' is not found.", name);
        return Result::NotFound;
    }
    id = found->id;
    return Result::Success;
}

// The name points into the registry's own entry, so the caller must not free it and may use it
// only while that entry lives.
Result InfoProvider::GetProtocolName(ProtocolId id, const char** name) const {
    if (id == 0) {
        *name = kUnknown.data();
        return Result::Success;
    }
    const auto& by_id = registry_->GetDissectorInfos().get<ById>();
    const auto found = by_id.find(id);
    if (found == by_id.end()) {
        QARVO_LOG(logger_, 4u, "Protocol with ID '{}' is not found.", id);
        return Result::NotFound;
    }
    *name = found->name.c_str();
    return Result::Success;
}

Result InfoProvider::GetServiceId(std::string_view name, ServiceId& id) const {
    if (name == kUnknown) {
        id = 0;
        return Result::Success;
    }
    // The name comes from the host's NUL-terminated text, so its data() is terminated.
    const int answer = id_get_ != nullptr ? id_get_(name.data(), user_data_) : -1;
    // A missing callback and a negative answer end alike. An answer of 0 is accepted and yields
    // the unknown id.
    if (answer < 0) {
        QARVO_LOG(logger_, 4u, "Service with name '{}' is not found.", name);
        return Result::NotFound;
    }
    id = static_cast<ServiceId>(answer);
    return Result::Success;
}

// No service names are stored here to point at, so ids other than 0 are not found;
// SaveServiceNameToBuffer asks the host for them.
Result InfoProvider::GetServiceName(ServiceId id, const char** name) const {
    if (id == 0) {
        *name = kUnknown.data();
        return Result::Success;
    }
    QARVO_LOG(logger_, 4u, "Service with ID '{}' is not found.", id);
    return Result::NotFound;
}

Result InfoProvider::SaveServiceNameToBuffer(ServiceId id, std::span<char> buffer, std::size_t& written) const {
    if (id == 0) {
        // No terminator is written: 7 bytes are enough for the word, 6 are refused.
        if (buffer.size() < kUnknown.size()) {
            QARVO_LOG(logger_, 4u, "Buffer size ({}) is not enough for service name with ID '{}'.", buffer.size(), id);
            return Result::BufferTooSmall;
        }
        std::memcpy(buffer.data(), kUnknown.data(), kUnknown.size());
        written = kUnknown.size();
        return Result::Success;
    }
    if (name_get_ == nullptr) {
        QARVO_LOG(logger_, 4u, "Service with ID '{}' is not found.", id);
        return Result::NotFound;
    }
    const int answer = name_get_(id, buffer.data(), static_cast<std::uint32_t>(buffer.size()), user_data_);
    // A non-negative answer is taken as the name's length. With a 16-byte buffer, 5 sets written
    // to 5, 16 still fits and 20 gives Failed.
    if (answer >= 0) {
        // A host that claims more than it was given must not move us past the buffer.
        if (static_cast<std::size_t>(answer) > buffer.size()) return Result::Failed;
        written = static_cast<std::size_t>(answer);
        return Result::Success;
    }
    // Kept apart from the other negative answers, so that the caller can tell when a larger buffer
    // is worth a retry.
    if (answer == kNameBufferTooSmall) {
        QARVO_LOG(logger_, 4u, "Buffer size ({}) is not enough for service name with ID '{}'.", buffer.size(), id);
        return Result::BufferTooSmall;
    }
    return Result::Failed;
}

Result InfoProvider::GetApplicationId(std::string_view name, ApplicationId& id) const {
    if (name == kUnknown) {
        id = 0;
        return Result::Success;
    }
    const auto& by_name = applications_.get<ByName>();
    // "edge" gives 2; a name without an entry gives NotFound and leaves id alone.
    const auto found = by_name.find(std::string(name));
    if (found == by_name.end()) {
        QARVO_LOG(logger_, 4u, "Application with name '{}' is not found.", name);
        return Result::NotFound;
    }
    id = found->id;
    return Result::Success;
}

Result InfoProvider::GetApplicationName(ApplicationId id, const char** name) const {
    if (id == 0) {
        *name = kUnknown.data();
        return Result::Success;
    }
    const auto& by_id = applications_.get<ById>();
    const auto found = by_id.find(id);
    if (found == by_id.end()) {
        QARVO_LOG(logger_, 4u, "Application with ID '{}' is not found.", id);
        return Result::NotFound;
    }
    *name = found->name.c_str();
    return Result::Success;
}

void InfoProvider::ForEachApplication(const std::function<void(const ApplicationInfo&)>& visit) const {
    // Table order: the hashed index does not keep it, the built-in list it was filled from does.
    for (const ApplicationInfo& app : BuiltInApplications()) visit(app);
}

void InfoProvider::ForEachProtocol(const std::function<void(const DissectorInfo&)>& visit) const {
    for (const DissectorInfo& info : registry_->GetDissectorInfos()) visit(info);
}

// Walks the enabled dissectors in their own order and looks up each one's details by id; an
// enabled id the registry does not describe is skipped silently.
void InfoProvider::ForEachEnabledProtocol(const std::function<void(const DissectorInfo&)>& visit) const {
    const auto& by_id = registry_->GetDissectorInfos().get<ById>();
    for (const auto& [id, dissector] : registry_->GetEnabledDissectors()) {
        const auto found = by_id.find(id);
        if (found != by_id.end()) visit(*found);
    }
}

}  // namespace qarvo3
