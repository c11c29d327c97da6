// Library time per packet for the IKE flows (UDP) and the SMB flows (TCP) of the committed
// captures, through the exported functions: each flow is opened, fed until its classification
// is over, and destroyed, as a host does.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_library.h"
#include "capture_flows.h"

namespace {

void BM_PacketOfCaptureFlows(benchmark::State& state, const std::string& capture) {
    const auto flows = qarvo_bench::LoadCaptureFlows(std::string(QARVO_CAPTURES_DIR) + "/" + capture);
    if (flows.empty()) {
        state.SkipWithError("the capture has no flow");
        return;
    }
    qarvo_bench::Library library;
    std::int64_t packets = 0;
    for (auto _ : state) {
        for (const auto& flow : flows) {
            qarvo_flow_t* handle = qarvo_flow_create(library.worker(), &flow.tuple);
            for (const auto& payload : flow.payloads) {
                ++packets;
                const std::uint64_t flags =
                    library.Feed(handle, payload.bytes.data(), payload.bytes.size(), payload.direction);
                if (flags & qarvo_bench::kFinalFlags) break;
            }
            qarvo_flow_destroy(library.worker(), handle);
        }
    }
    state.SetItemsProcessed(packets);  // items/s: packets; time per packet is its inverse
    state.counters["time/packet"] = benchmark::Counter(static_cast<double>(packets),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                     benchmark::Counter::OneK::kIs1000);
}

BENCHMARK_CAPTURE(BM_PacketOfCaptureFlows, ike, std::string("ike.pcap"));
BENCHMARK_CAPTURE(BM_PacketOfCaptureFlows, smb, std::string("smb.pcap"));

}  // namespace
