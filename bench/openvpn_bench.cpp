// The library's time per UDP packet of an OpenVPN flow, through the exported functions: each
// UDP flow of the capture (plain, tls-auth, tls-crypt) from its first packet until the flow is
// classified, flow creation and destruction included.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_library.h"
#include "capture_flows.h"
#include "qarvo3.h"

namespace {

using qarvo_bench::kFinalFlags;
using qarvo_bench::Library;

// The server port is the benchmark's argument and picks the flow, so each value must match a port
// in the capture.
constexpr std::uint16_t kPlainPort = 1194;
constexpr std::uint16_t kTlsAuthPort = 1195;
constexpr std::uint16_t kTlsCryptPort = 1196;

void BM_OpenVpnUdpPacket(benchmark::State& state) {
    const auto port = static_cast<std::uint16_t>(state.range(0));
    const auto flows = qarvo_bench::LoadCaptureFlows(std::string(QARVO_CAPTURES_DIR) + "/openvpn-udp.pcap");
    const qarvo_bench::CaptureFlow* found = nullptr;
    // 17 is UDP in the IP header. The scan does not stop at a match, so the last matching flow
    // wins; the pointer stays valid because flows outlives the timed loop.
    for (const auto& flow : flows)
        if (flow.tuple.protocol == 17 && flow.tuple.server_port == port) found = &flow;
    if (found == nullptr) {
        state.SkipWithError("openvpn-udp.pcap has no UDP flow to that port");
        return;
    }
    // Built before the timed loop, so engine start-up stays out of the per-packet time.
    Library library;
    std::int64_t packets = 0;
    bool classified = false;
    for (auto _ : state) {
        qarvo_flow_t* flow = qarvo_flow_create(library.worker(), &found->tuple);
        for (const auto& payload : found->payloads) {
            ++packets;
            const std::uint64_t flags =
                library.Feed(flow, payload.bytes.data(), payload.bytes.size(), payload.direction);
            // Packets after the classifying one are neither fed nor counted.
            if (flags & kFinalFlags) {
                classified = true;
                break;
            }
        }
        qarvo_flow_destroy(library.worker(), flow);
    }
    // One classified iteration is enough to pass this check.
    if (!classified) state.SkipWithError("the flow was not classified");
    state.SetItemsProcessed(packets);
    // Rate plus invert gives seconds per packet: 1000 iterations of 4 packets in 2 ms show as 500
    // ns, flow creation and destruction included.
    state.counters["per_packet"] =
        benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["packets_per_flow"] =
        benchmark::Counter(static_cast<double>(packets) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_OpenVpnUdpPacket)->ArgName("port")->Arg(kPlainPort)->Arg(kTlsAuthPort)->Arg(kTlsCryptPort);

}  // namespace
