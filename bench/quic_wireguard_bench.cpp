// Library time per UDP packet of QUIC and WireGuard flows from the committed captures, through
// the exported functions: each iteration opens the flow, hands over its packets until its
// classification is over (or all of them) and closes it.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_library.h"
#include "capture_flows.h"
#include "qarvo3.h"

namespace {

using qarvo_bench::kFinalFlags;
using qarvo_bench::Library;

void BM_UdpFlowPackets(benchmark::State& state, const std::string& capture, std::size_t index) {
    const auto flows = qarvo_bench::LoadCaptureFlows(std::string(QARVO_CAPTURES_DIR) + "/" + capture);
    if (index >= flows.size()) {
        state.SkipWithError("the capture has no such flow");
        return;
    }
    const qarvo_bench::CaptureFlow& flow = flows[index];
    Library library;
    std::int64_t packets = 0;
    for (auto _ : state) {
        qarvo_flow_t* handle = qarvo_flow_create(library.worker(), &flow.tuple);
        for (const auto& payload : flow.payloads) {
            ++packets;
            if (library.Feed(handle, payload.bytes.data(), payload.bytes.size(), payload.direction) & kFinalFlags)
                break;
        }
        qarvo_flow_destroy(library.worker(), handle);
    }
    state.SetItemsProcessed(packets);
    state.counters["packets/flow"] = static_cast<double>(packets) / static_cast<double>(state.iterations());
    state.counters["ns/packet"] = benchmark::Counter(static_cast<double>(packets),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                     benchmark::Counter::OneK::kIs1000);
}

// Opening and closing a flow alone: what the flows below spend besides their packets.
void BM_UdpFlowOpenClose(benchmark::State& state) {
    const auto flows = qarvo_bench::LoadCaptureFlows(std::string(QARVO_CAPTURES_DIR) + "/wireguard.pcap");
    if (flows.empty()) {
        state.SkipWithError("wireguard.pcap has no flow");
        return;
    }
    Library library;
    for (auto _ : state) {
        qarvo_flow_t* handle = qarvo_flow_create(library.worker(), &flows.front().tuple);
        benchmark::DoNotOptimize(handle);
        qarvo_flow_destroy(library.worker(), handle);
    }
}
BENCHMARK(BM_UdpFlowOpenClose);

// The fresh QUIC connection: claimed on its first datagram.
BENCHMARK_CAPTURE(BM_UdpFlowPackets, quic_initial, std::string("quic.pcap"), 0);
// The resumed one: its first datagram coalesces 0-RTT after the Initial and is refused, so
// every packet goes through the prefilter.
BENCHMARK_CAPTURE(BM_UdpFlowPackets, quic_initial_with_0rtt, std::string("quic.pcap"), 1);
// Initiation and response.
BENCHMARK_CAPTURE(BM_UdpFlowPackets, wireguard_handshake, std::string("wireguard.pcap"), 0);
// Initiation, its retry and the response.
BENCHMARK_CAPTURE(BM_UdpFlowPackets, wireguard_retried_initiation, std::string("wireguard.pcap"), 1);

}  // namespace
