// Exported functions reserved for signatures, attributes, families and tags: they check their
// arguments and have no effect yet.
#include "qarvo3.h"

namespace {
constexpr int kNotImplemented = QARVO_ERROR;

template <class... Pointers>
int CheckedNotImplemented(Pointers... pointers) noexcept {
    return ((pointers == nullptr) || ...) ? QARVO_INVALID_ARGUMENT : kNotImplemented;
}
}  // namespace

extern "C" {

int qarvo_engine_signature_foreach(qarvo_engine_t* engine, qarvo_signature_foreach_callback_t callback, void*) {
    return CheckedNotImplemented(engine, callback);
}
int qarvo_engine_signature_foreach_enabled(qarvo_engine_t* engine, qarvo_signature_foreach_callback_t callback,
                                           void*) {
    return CheckedNotImplemented(engine, callback);
}
const qarvo_signature_t* qarvo_engine_signature_get_byname(const qarvo_engine_t*, const char*) { return nullptr; }
const qarvo_signature_t* qarvo_engine_signature_get_byid(const qarvo_engine_t*, uint32_t) { return nullptr; }
const char* qarvo_signature_name_get(const qarvo_signature_t*) { return nullptr; }
const char* qarvo_signature_long_name_get(const qarvo_signature_t*) { return nullptr; }
int qarvo_signature_id_get(const qarvo_signature_t* signature, uint32_t*) { return CheckedNotImplemented(signature); }
int qarvo_signature_family_get(const qarvo_signature_t* signature, uint32_t*) {
    return CheckedNotImplemented(signature);
}
int qarvo_signature_tags_get(const qarvo_signature_t* signature, uint32_t*) { return CheckedNotImplemented(signature); }
int qarvo_engine_attr_register_byname(qarvo_engine_t* engine, const char* name, uint32_t* attr_id) {
    return CheckedNotImplemented(engine, name, attr_id);
}
int qarvo_engine_attr_unregister_byname(qarvo_engine_t* engine, const char* name, uint32_t* attr_id) {
    return CheckedNotImplemented(engine, name, attr_id);
}
int qarvo_engine_attr_register_byid(qarvo_engine_t* engine, uint32_t) { return CheckedNotImplemented(engine); }
int qarvo_engine_attr_unregister_byid(qarvo_engine_t* engine, uint32_t) { return CheckedNotImplemented(engine); }
int qarvo_engine_attr_foreach_byname(qarvo_engine_t* engine, const char* protocol_name,
                                     qarvo_attr_foreach_callback_t callback, void*) {
    return CheckedNotImplemented(engine, protocol_name, callback);
}
int qarvo_engine_attr_foreach_byid(qarvo_engine_t* engine, uint32_t, qarvo_attr_foreach_callback_t callback, void*) {
    return CheckedNotImplemented(engine, callback);
}
const qarvo_attr_t* qarvo_engine_attr_get_byname(const qarvo_engine_t*, const char*) { return nullptr; }
const qarvo_attr_t* qarvo_engine_attr_get_byid(const qarvo_engine_t*, uint32_t) { return nullptr; }
const char* qarvo_attr_name_get(const qarvo_attr_t*) { return nullptr; }
int qarvo_attr_id_get(const qarvo_attr_t* attr, uint32_t*) { return CheckedNotImplemented(attr); }
int qarvo_attr_data_type_get(const qarvo_attr_t* attr, uint32_t*) { return CheckedNotImplemented(attr); }
int qarvo_attr_direction_get(const qarvo_attr_t* attr, uint32_t*) { return CheckedNotImplemented(attr); }
int qarvo_attr_is_streamed(const qarvo_attr_t* attr, uint8_t*) { return CheckedNotImplemented(attr); }
int qarvo_family_foreach(qarvo_engine_t* engine, qarvo_family_foreach_callback_t callback, void*) {
    return CheckedNotImplemented(engine, callback);
}
int qarvo_tag_foreach(qarvo_engine_t* engine, qarvo_tag_foreach_callback_t callback, void*) {
    return CheckedNotImplemented(engine, callback);
}
int qarvo_family_id_get_byname(const qarvo_engine_t* engine, const char* name) {
    return CheckedNotImplemented(engine, name);
}
int qarvo_tag_id_get_byname(const qarvo_engine_t* engine, const char* name) {
    return CheckedNotImplemented(engine, name);
}
const char* qarvo_family_name_get_byid(const qarvo_engine_t*, uint32_t) { return nullptr; }
const char* qarvo_tag_name_get_byid(const qarvo_engine_t*, uint32_t) { return nullptr; }
int qarvo_attr_to_buffer(const qarvo_engine_t* engine, char* buffer, int size, uint32_t, int, const void* data,
                         int count) {
    if (engine == nullptr || buffer == nullptr || size <= 1 || data == nullptr || count <= 0)
        return QARVO_INVALID_ARGUMENT;
    return kNotImplemented;
}

}  // extern "C"
