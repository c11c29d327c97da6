// Exported look-ups of protocol, service and application ids and names, and the name lists.
#include <algorithm>
#include <span>

#include "api/frame.h"

using namespace qarvo3;
using qarvo3::api::Guarded;
using qarvo3::api::Name;
using qarvo3::api::ToStatus;
using qarvo3::api::Unwrap;

namespace {

template <class Lookup>
int IdByName(const qarvo_engine_t* engine, const char* name, Lookup&& lookup) noexcept {
    if (engine == nullptr || name == nullptr) return QARVO_INVALID_ARGUMENT;
    return Guarded([&] {
        std::uint32_t id = 0;
        const Result result = lookup(Unwrap(engine).GetInfoProvider(), Name(name), id);
        return result == Result::Success ? static_cast<int>(id) : ToStatus(result);
    });
}

template <class Lookup>
const char* NameById(const qarvo_engine_t* engine, std::uint32_t id, Lookup&& lookup) noexcept {
    if (engine == nullptr) return nullptr;
    return Guarded(
        [&]() -> const char* {
            const char* name = nullptr;
            return lookup(Unwrap(engine).GetInfoProvider(), id, &name) == Result::Success ? name : nullptr;
        },
        static_cast<const char*>(nullptr));
}

// Writes the names of the ids joined by "." and NUL-terminated, cut to the buffer. After the
// first failed look-up every name counts as empty.
template <class Lookup>
int JoinNames(const InfoProvider& info, std::span<char> buffer, std::span<const std::uint32_t> ids,
              Lookup&& lookup) {
    const std::size_t room = buffer.size() - 1;
    std::size_t total = 0;
    auto append = [&](std::string_view text) {
        if (total < room) std::copy_n(text.data(), std::min(text.size(), room - total), buffer.data() + total);
        total += text.size();
    };
    Result failure = Result::Success;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i != 0) append(".");
        const char* name = nullptr;
        if (failure == Result::Success) failure = lookup(info, ids[i], &name);
        append(failure == Result::Success ? std::string_view(name) : std::string_view());
    }
    buffer[std::min(total, room)] = '\0';
    if (failure != Result::Success) return ToStatus(failure);
    if (total > room) return QARVO_NO_SPACE;
    return static_cast<int>(total);
}

// Writes the service names of the ids joined by "."; the host's callback writes each name in place.
int JoinServiceNames(const InfoProvider& info, std::span<char> buffer, std::span<const std::uint32_t> ids) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::size_t written = 0;
        const Result result = info.SaveServiceNameToBuffer(ids[i], buffer.subspan(pos), written);
        if (result != Result::Success) return ToStatus(result);
        const std::size_t end = pos + written;
        if (end + 1 > buffer.size()) return QARVO_NO_SPACE;  // no room for the separator or terminator
        buffer[end] = i + 1 == ids.size() ? '\0' : '.';
        pos = end + 1;
    }
    return static_cast<int>(pos - 1);
}

// The frame of the list functions: argument checks, the empty list, and the guarded join.
template <class Join>
int ToBuffer(const qarvo_engine_t* engine, char* buffer, int size, const uint32_t* ids, int count,
             Join&& join) noexcept {
    if (engine == nullptr || buffer == nullptr || ids == nullptr || size <= 1 || count < 0)
        return QARVO_INVALID_ARGUMENT;
    if (count == 0) {
        buffer[0] = '\0';
        return QARVO_OK;
    }
    return Guarded([&] {
        return join(Unwrap(engine).GetInfoProvider(), std::span(buffer, static_cast<std::size_t>(size)),
                    std::span(ids, static_cast<std::size_t>(count)));
    });
}

template <class Lookup>
int NamesToBuffer(const qarvo_engine_t* engine, char* buffer, int size, const uint32_t* ids, int count,
                  Lookup&& lookup) noexcept {
    return ToBuffer(engine, buffer, size, ids, count,
                    [&](const InfoProvider& info, std::span<char> out, std::span<const std::uint32_t> list) {
                        return JoinNames(info, out, list, lookup);
                    });
}

}  // namespace

extern "C" {

int qarvo_protocol_id_get_byname(const qarvo_engine_t* engine, const char* name) {
    return IdByName(engine, name, [](const InfoProvider& i, std::string_view n, std::uint32_t& id) {
        return i.GetProtocolId(n, id);
    });
}
const char* qarvo_protocol_name_get_byid(const qarvo_engine_t* engine, uint32_t id) {
    return NameById(engine, id, [](const InfoProvider& i, std::uint32_t v, const char** n) {
        return i.GetProtocolName(v, n);
    });
}
int qarvo_service_id_get_byname(const qarvo_engine_t* engine, const char* name) {
    return IdByName(engine, name, [](const InfoProvider& i, std::string_view n, std::uint32_t& id) {
        return i.GetServiceId(n, id);
    });
}
const char* qarvo_service_name_get_byid(const qarvo_engine_t* engine, uint32_t id) {
    return NameById(engine, id, [](const InfoProvider& i, std::uint32_t v, const char** n) {
        return i.GetServiceName(v, n);
    });
}
int qarvo_app_id_get_byname(const qarvo_engine_t* engine, const char* name) {
    return IdByName(engine, name, [](const InfoProvider& i, std::string_view n, std::uint32_t& id) {
        return i.GetApplicationId(n, id);
    });
}
const char* qarvo_app_name_get_byid(const qarvo_engine_t* engine, uint32_t id) {
    return NameById(engine, id, [](const InfoProvider& i, std::uint32_t v, const char** n) {
        return i.GetApplicationName(v, n);
    });
}

int qarvo_engine_app_foreach(qarvo_engine_t* engine, qarvo_app_foreach_callback_t callback, void* user_data) {
    if (engine == nullptr || callback == nullptr) return QARVO_INVALID_ARGUMENT;
    return Guarded([&] {
        int result = 0;
        Unwrap(engine).GetInfoProvider().ForEachApplication([&](const ApplicationInfo& app) {
            if (result == 0) result = callback(engine, app.id, app.flag, user_data);
        });
        return result;
    });
}

int qarvo_services_to_buffer(const qarvo_engine_t* engine, char* buffer, int size, const uint32_t* ids, int count) {
    return ToBuffer(engine, buffer, size, ids, count, JoinServiceNames);
}

int qarvo_protocols_to_buffer(const qarvo_engine_t* engine, char* buffer, int size, const uint32_t* ids, int count) {
    return NamesToBuffer(engine, buffer, size, ids, count, [](const InfoProvider& i, std::uint32_t id, const char** n) {
        return i.GetProtocolName(id, n);
    });
}

int qarvo_apps_to_buffer(const qarvo_engine_t* engine, char* buffer, int size, const uint32_t* ids, int count) {
    return NamesToBuffer(engine, buffer, size, ids, count, [](const InfoProvider& i, std::uint32_t id, const char** n) {
        return i.GetApplicationName(id, n);
    });
}

}  // extern "C"
