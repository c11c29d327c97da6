/*
 * Drives one flow through the exported C functions and copies the id arrays of a result into
 * vectors that a test can compare. A test calls Start once, then Process for each payload, and
 * TearDown releases what Start obtained. The engine, worker and flow stay in members, so
 * successive Process calls continue the same flow.
 */
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "qarvo3.h"
#include "support/bytes.h"

namespace qarvo3::testing {

using IdList = std::vector<std::uint32_t>;

// A failed getter and a null array both give an empty list, so a test cannot tell them apart here.
// The ids are copied: the list stays valid whatever happens to the result.
inline IdList ResultIds(int (*get)(const qarvo_result_t*, const std::uint32_t**, std::uint32_t*),
                        const qarvo_result_t* result) {
    const std::uint32_t* ids = nullptr;
    std::uint32_t count = 0;
    if (get(result, &ids, &count) != QARVO_OK || ids == nullptr) return {};
    return {ids, ids + count};
}
inline IdList Protocols(const qarvo_result_t* r) { return ResultIds(qarvo_result_protocols_get, r); }
inline IdList Services(const qarvo_result_t* r) { return ResultIds(qarvo_result_services_get, r); }
inline IdList ClientApps(const qarvo_result_t* r) { return ResultIds(qarvo_result_client_apps_get, r); }
inline IdList ServerApps(const qarvo_result_t* r) { return ResultIds(qarvo_result_server_apps_get, r); }

inline qarvo_flow_tuple_t Ipv4Tuple(std::uint16_t server_port, std::uint8_t protocol = 6) {
    qarvo_flow_tuple_t tuple{};
    tuple.client.version = 4;
    tuple.client.address.ipv4 = 0x0a4d0001;  // 10.77.0.1
    tuple.client_port = 40000;
    tuple.server.version = 4;
    tuple.server.address.ipv4 = 0x0a4d0002;  // 10.77.0.2
    tuple.server_port = server_port;
    tuple.protocol = protocol;
    return tuple;
}

// One flow of a host: an engine with the given protocols enabled, a worker and the flow, all
// through the exported functions.
class ApiFlowTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves Start only, not the test body; the handles not reached by then stay
    // null, which TearDown checks for.
    void Start(qarvo_casb_match_callback_t match, std::initializer_list<const char*> protocols,
               std::uint16_t server_port) {
        engine_ = qarvo_engine_create("", &logger_);
        ASSERT_NE(nullptr, engine_);
        ASSERT_EQ(QARVO_OK, qarvo_casb_callbacks_set(engine_, match, NoServiceId, NoServiceName, nullptr));
        for (const char* name : protocols) ASSERT_EQ(QARVO_OK, qarvo_engine_signature_enable_byname(engine_, name));
        worker_ = qarvo_worker_create(engine_);
        ASSERT_NE(nullptr, worker_);
        const qarvo_flow_tuple_t tuple = Ipv4Tuple(server_port);
        flow_ = qarvo_flow_create(worker_, &tuple);
        ASSERT_NE(nullptr, flow_);
    }
    // The flow goes first because destroying it takes the worker, and the engine that the worker
    // was created from goes last.
    void TearDown() override {
        if (flow_ != nullptr) qarvo_flow_destroy(worker_, flow_);
        if (worker_ != nullptr) qarvo_worker_destroy(worker_);
        qarvo_engine_destroy(engine_);
    }

    // The payload is set on the worker, then processed for the flow. The checks are EXPECT because
    // ASSERT needs a function returning void; the result stays null if the call does not fill it
    // in.
    const qarvo_result_t* Process(std::span<const std::uint8_t> payload,
                                  std::uint8_t direction = QARVO_DIRECTION_REQUEST) {
        EXPECT_EQ(QARVO_OK, qarvo_worker_data_set(worker_, payload.data(), static_cast<int>(payload.size()), &now_,
                                                  direction));
        const qarvo_result_t* result = nullptr;
        EXPECT_EQ(QARVO_OK, qarvo_worker_process(worker_, flow_, &result));
        return result;
    }
    const qarvo_result_t* Process(std::string_view payload, std::uint8_t direction = QARVO_DIRECTION_REQUEST) {
        return Process(AsData(payload), direction);
    }

    static void IgnoreLog(const qarvo_log_record_t*, void*) {}
    static int NoServiceId(const char*, void*) { return -1; }
    static int NoServiceName(std::uint32_t, char*, std::uint32_t, void*) { return -1; }

    // A member because the engine is given its address: it outlives TearDown, where the engine is
    // destroyed.
    qarvo_logger_t logger_{IgnoreLog, nullptr, QARVO_LOG_LEVEL_ERROR};
    // Process does not advance it, so payloads share one time unless a test changes it.
    timespec_t now_{1, 0};
    qarvo_engine_t* engine_ = nullptr;
    qarvo_worker_t* worker_ = nullptr;
    qarvo_flow_t* flow_ = nullptr;
};

}  // namespace qarvo3::testing
