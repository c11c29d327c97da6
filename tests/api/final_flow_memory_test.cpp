// Once a flow's result is final (classified or offloaded) the library keeps under 1 KB for it,
// whatever its protocol: every flow of every committed capture, through the exported functions.
// This program replaces the allocation functions to count the heap bytes left live.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/bench_library.h"
#include "bench/capture_flows.h"
#include "qarvo3.h"
#include "support/allocation_counter.h"

namespace qarvo3 {
namespace {

constexpr long long kFinalFlowBudget = 1024;

std::vector<std::string> Captures() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(QARVO_CAPTURES_DIR))
        if (entry.path().extension() == ".pcap") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct FlowMemory {
    bool final = false;
    long long held = 0;  // live heap bytes after the final call, against before the flow's creation
};

FlowMemory RunFlow(const qarvo_bench::Library& library, const qarvo_bench::CaptureFlow& flow) {
    FlowMemory memory;
    const long long before = testing::LiveHeapBytes();
    qarvo_flow_t* handle = qarvo_flow_create(library.worker(), &flow.tuple);
    for (const auto& payload : flow.payloads) {
        if (library.Feed(handle, payload.bytes.data(), payload.bytes.size(), payload.direction) &
            qarvo_bench::kFinalFlags) {
            memory.final = true;
            break;
        }
    }
    memory.held = testing::LiveHeapBytes() - before;
    qarvo_flow_destroy(library.worker(), handle);
    return memory;
}

class FinalFlowMemoryTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FinalFlowMemoryTest, FinalFlowHoldsUnderOneKilobyte) {
    if (!testing::kTracksLiveBytes) GTEST_SKIP() << "a sanitizer owns the allocator";
    const auto flows = qarvo_bench::LoadCaptureFlows(std::string(QARVO_CAPTURES_DIR) + "/" + GetParam() + ".pcap");
    const qarvo_bench::Library library;
    for (const auto& flow : flows) RunFlow(library, flow);  // the worker's buffers grow to what the capture needs
    int finals = 0;
    for (std::size_t i = 0; i < flows.size(); ++i) {
        const FlowMemory memory = RunFlow(library, flows[i]);
        if (!memory.final) continue;
        ++finals;
        EXPECT_LT(memory.held, kFinalFlowBudget) << "flow " << i << " of " << flows.size();
    }
    // DNS, TLS and HTTP/1.x flows stay open to later lookups, names and requests: never final.
    if (finals == 0) GTEST_SKIP() << "no flow of this capture becomes final";
}

INSTANTIATE_TEST_SUITE_P(Captures, FinalFlowMemoryTest, ::testing::ValuesIn(Captures()), [](const auto& param_info) {
    std::string name = param_info.param;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
});

}  // namespace
}  // namespace qarvo3
