// Exported flow, packet and result functions.
#include "api/frame.h"

using namespace qarvo3;
using qarvo3::api::Guarded;
using qarvo3::api::ToStatus;
using qarvo3::api::Unwrap;
using qarvo3::api::Wrap;

namespace {

constexpr std::uint8_t kLastDirection = QARVO_DIRECTION_RESPONSE;

template <class List>
int GetList(const qarvo_result_t* result, const uint32_t** ids, uint32_t* count, List&& list) noexcept {
    if (result == nullptr || ids == nullptr || count == nullptr) return QARVO_INVALID_ARGUMENT;
    const auto& entries = list(Unwrap(result));
    *ids = entries.empty() ? nullptr : entries.data();
    *count = static_cast<uint32_t>(entries.size());
    return QARVO_OK;
}

template <class Application>
int GetApplication(const qarvo_result_t* result, const uint32_t** ids, uint32_t* count,
                   Application&& application) noexcept {
    if (result == nullptr || ids == nullptr || count == nullptr) return QARVO_INVALID_ARGUMENT;
    const std::optional<ApplicationId>& app = application(Unwrap(result));
    *ids = app ? &*app : nullptr;
    *count = app ? 1 : 0;
    return QARVO_OK;
}

}  // namespace

extern "C" {

qarvo_flow_t* qarvo_flow_create(qarvo_worker_t* worker, const qarvo_flow_tuple_t* tuple) {
    if (worker == nullptr || tuple == nullptr) return nullptr;
    return Guarded([&] { return Unwrap(worker).OpenFlow(*tuple); }, static_cast<qarvo_flow_t*>(nullptr));
}

int qarvo_flow_destroy(qarvo_worker_t* worker, qarvo_flow_t* flow) {
    if (worker == nullptr || flow == nullptr) return QARVO_INVALID_ARGUMENT;
    return ToStatus(Unwrap(worker).CloseFlow(flow));
}

const qarvo_flow_flags_t* qarvo_flow_flags_get(qarvo_worker_t* worker, const qarvo_flow_t* flow) {
    if (worker == nullptr || flow == nullptr) return nullptr;
    return Unwrap(worker).GetFlowFlags(flow);
}

int qarvo_flow_flags_set(qarvo_worker_t* worker, qarvo_flow_t* flow, qarvo_flow_flags_t flags) {
    if (worker == nullptr || flow == nullptr) return QARVO_INVALID_ARGUMENT;
    return Guarded([&] { return ToStatus(Unwrap(worker).SetFlowFlags(flow, flags)); });
}

int qarvo_worker_data_set(qarvo_worker_t* worker, const uint8_t* data, int length, const timespec_t* timestamp,
                          uint8_t direction) {
    if (timestamp == nullptr || length < 0 || worker == nullptr || (length != 0 && data == nullptr) ||
        direction > kLastDirection)
        return QARVO_INVALID_ARGUMENT;
    const net::Data payload = length == 0 ? net::Data{} : net::Data(data, static_cast<std::size_t>(length));
    const net::Direction dir = direction == QARVO_DIRECTION_REQUEST ? net::Direction::Request : net::Direction::Response;
    return Guarded([&] { return ToStatus(Unwrap(worker).SetData(payload, *timestamp, dir)); });
}

int qarvo_worker_header_set(qarvo_worker_t* worker, const uint8_t* l2, int l2_length, const uint8_t* l3,
                            int l3_length, const uint8_t* l4, int l4_length) {
    auto bad = [](const uint8_t* p, int length) { return length < 0 || (p == nullptr && length != 0); };
    if (worker == nullptr || bad(l2, l2_length) || bad(l3, l3_length) || bad(l4, l4_length))
        return QARVO_INVALID_ARGUMENT;
    return QARVO_OK;
}

int qarvo_worker_process(qarvo_worker_t* worker, qarvo_flow_t* flow, const qarvo_result_t** result) {
    if (worker == nullptr || flow == nullptr || result == nullptr) return QARVO_INVALID_ARGUMENT;
    // The result's address is the host's even when classifying fails with an exception.
    const ClassificationResult* classification = nullptr;
    const int status = Guarded([&] { return ToStatus(Unwrap(worker).Process(flow, &classification)); });
    if (classification != nullptr) *result = Wrap(classification);
    return status;
}

const uint64_t* qarvo_result_flags_get(const qarvo_result_t* result) {
    return result == nullptr ? nullptr : &Unwrap(result).flags;
}

int qarvo_result_protocols_get(const qarvo_result_t* result, const uint32_t** ids, uint32_t* count) {
    return GetList(result, ids, count, [](const ClassificationResult& r) -> const auto& { return r.protocols; });
}

int qarvo_result_services_get(const qarvo_result_t* result, const uint32_t** ids, uint32_t* count) {
    return GetList(result, ids, count, [](const ClassificationResult& r) -> const auto& { return r.services; });
}

int qarvo_result_client_apps_get(const qarvo_result_t* result, const uint32_t** ids, uint32_t* count) {
    return GetApplication(result, ids, count,
                          [](const ClassificationResult& r) -> const auto& { return r.client_application; });
}

int qarvo_result_server_apps_get(const qarvo_result_t* result, const uint32_t** ids, uint32_t* count) {
    return GetApplication(result, ids, count,
                          [](const ClassificationResult& r) -> const auto& { return r.server_application; });
}

int qarvo_result_attr_getnext(const qarvo_result_t* result, const qarvo_attr_t** attr, uint32_t* attr_id,
                              const void** data, uint32_t* size, uint32_t* data_type, void** iterator) {
    if (result == nullptr || attr == nullptr || attr_id == nullptr || data == nullptr || size == nullptr ||
        data_type == nullptr || iterator == nullptr)
        return QARVO_INVALID_ARGUMENT;
    return QARVO_NO_MORE;  // flows carry no attributes
}

}  // extern "C"
