// One flow through the exported interface, every protocol enabled.
//
// Input: a first byte of options (bit 0: UDP instead of TCP, bit 1: IPv6
// tuple), then records of a 2-byte big-endian header and a payload: bit 15 of
// the header is the direction (set: server to client), bits 0-14 the payload
// length (cut to what is left). A record of length 0 asks for the switch to
// decrypted payload instead.
//
// The logger is off, so that runs stay fast; api_flow_logged_fuzz builds this target with the
// logger at debug level.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "fuzz/fuzz_records.h"
#include "qarvo3.h"

#ifndef QARVO_FUZZ_LOG_LEVEL
#define QARVO_FUZZ_LOG_LEVEL QARVO_LOG_LEVEL_OFF
#endif

namespace {

constexpr std::uint8_t kOptionUdp = 0x1;
constexpr std::uint8_t kOptionIpv6 = 0x2;
constexpr std::uint32_t kExampleServiceId = 7;

// Peer text in a message is capped, so no message of any input comes near this.
constexpr std::size_t kMaxMessageLength = 16 * 1024;

// Reads every byte of the message, so that an unterminated or freed one is caught.
void CheckLog(const qarvo_log_record_t* record, void*) {
    if (!record || !record->message || std::strlen(record->message) > kMaxMessageLength) __builtin_trap();
}

// Every address under "example" is one service, so classification paths run.
int MatchExample(const char* url, std::uint32_t url_len, const char* domain, std::uint32_t domain_len,
                 std::uint32_t* service_id, void*) {
    const std::string_view u = url ? std::string_view(url, url_len) : std::string_view();
    const std::string_view d = domain ? std::string_view(domain, domain_len) : std::string_view();
    if (u.find("example") == std::string_view::npos && d.find("example") == std::string_view::npos)
        return QARVO_NOT_FOUND;
    *service_id = kExampleServiceId;
    return QARVO_OK;
}

int ServiceId(const char* name, void*) {
    return std::string_view(name ? name : "") == "example" ? static_cast<int>(kExampleServiceId) : QARVO_NOT_FOUND;
}

int ServiceName(std::uint32_t id, char* buffer, std::uint32_t size, void*) {
    constexpr std::string_view kName = "example";
    if (id != kExampleServiceId) return QARVO_NOT_FOUND;
    if (size < kName.size()) return QARVO_NO_SPACE;
    std::memcpy(buffer, kName.data(), kName.size());
    return static_cast<int>(kName.size());
}

struct Library {
    qarvo_engine_t* engine = nullptr;
    qarvo_worker_t* worker = nullptr;

    Library() {
        const qarvo_logger_t logger{CheckLog, nullptr, QARVO_FUZZ_LOG_LEVEL};
        engine = qarvo_engine_create("", &logger);
        if (!engine || qarvo_casb_callbacks_set(engine, MatchExample, ServiceId, ServiceName, nullptr) != QARVO_OK ||
            qarvo_engine_signature_enable_all(engine) != QARVO_OK || !(worker = qarvo_worker_create(engine)))
            __builtin_trap();  // the harness itself is broken
    }
};

Library& TheLibrary() {
    static Library library;  // engine and worker are built once: flows are what is fuzzed
    return library;
}

qarvo_flow_tuple_t MakeTuple(std::uint8_t options) {
    qarvo_flow_tuple_t tuple{};
    const std::uint8_t version = (options & kOptionIpv6) ? 6 : 4;
    tuple.client.version = tuple.server.version = version;
    if (version == 4) {
        tuple.client.address.ipv4 = 0x0a4d0001;
        tuple.server.address.ipv4 = 0x0a4d0002;
    } else {
        tuple.client.address.ipv6[15] = 1;
        tuple.server.address.ipv6[15] = 2;
    }
    tuple.client_port = 40000;
    tuple.server_port = 443;
    tuple.protocol = (options & kOptionUdp) ? 17 : 6;
    return tuple;
}

// Checks that the result functions agree with themselves.
void ReadResult(const qarvo_result_t* result) {
    const std::uint32_t* ids = nullptr;
    std::uint32_t count = 0;
    for (auto getter : {qarvo_result_protocols_get, qarvo_result_services_get, qarvo_result_client_apps_get,
                        qarvo_result_server_apps_get}) {
        if (getter(result, &ids, &count) != QARVO_OK || (count != 0 && !ids)) __builtin_trap();
        volatile std::uint32_t sink = 0;
        for (std::uint32_t i = 0; i < count; ++i) sink = sink + ids[i];
    }
    if (!qarvo_result_flags_get(result)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Library& library = TheLibrary();
    const qarvo_flow_tuple_t tuple = MakeTuple(data[0]);
    qarvo_flow_t* flow = qarvo_flow_create(library.worker, &tuple);
    if (!flow) __builtin_trap();
    const timespec now{};
    std::span<const std::uint8_t> in(data + 1, size - 1);
    qarvo_fuzz::Record record;
    while (qarvo_fuzz::NextRecord(in, record)) {
        const std::size_t length = record.payload.size();
        if (length == 0) {
            const std::uint64_t* flags = qarvo_flow_flags_get(library.worker, flow);
            qarvo_flow_flags_set(library.worker, flow, (flags ? *flags : 0) | QARVO_FLOW_FLAG_DECRYPTED);
            continue;
        }
        // Each payload in a buffer of its own size, so that an over-read is caught.
        auto payload = std::make_unique<std::uint8_t[]>(length);
        std::memcpy(payload.get(), record.payload.data(), length);
        const std::uint8_t direction = record.response ? QARVO_DIRECTION_RESPONSE : QARVO_DIRECTION_REQUEST;
        const qarvo_result_t* result = nullptr;
        if (qarvo_worker_data_set(library.worker, payload.get(), static_cast<int>(length), &now, direction) !=
            QARVO_OK)
            __builtin_trap();
        if (qarvo_worker_process(library.worker, flow, &result) == QARVO_OK) ReadResult(result);
        // The worker keeps a reference to the payload: leave it an empty one before freeing it.
        qarvo_worker_data_set(library.worker, nullptr, 0, &now, QARVO_DIRECTION_REQUEST);
    }
    qarvo_flow_destroy(library.worker, flow);
    return 0;
}
