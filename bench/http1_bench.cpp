// What an HTTP/1.x flow of the http capture costs: the library's time per packet, and the heap a
// flow still holds once its exchanges are parsed (the flow stays open, as a keep-alive one does).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "bench_library.h"
#include "capture_flows.h"
#include "qarvo3.h"

namespace {

using qarvo_bench::Library;

constexpr int kHeldFlows = 1000;

std::vector<qarvo_bench::CaptureFlow> HttpFlows() {
    std::vector<qarvo_bench::CaptureFlow> flows;
    for (auto& flow : qarvo_bench::LoadCaptureFlows(std::string(QARVO_CAPTURES_DIR) + "/http.pcap"))
        if (flow.tuple.protocol == 6 && !flow.payloads.empty()) flows.push_back(std::move(flow));
    return flows;
}

void FeedAll(const Library& library, qarvo_flow_t* flow, const qarvo_bench::CaptureFlow& capture) {
    for (const auto& payload : capture.payloads)
        library.Feed(flow, payload.bytes.data(), payload.bytes.size(), payload.direction);
}

// Heap in use by kHeldFlows copies of each HTTP flow, all alive at once, per flow.
void BM_Http1HeapPerHeldFlow(benchmark::State& state) {
    const auto captures = HttpFlows();
    if (captures.empty()) {
        state.SkipWithError("http.pcap has no TCP flow");
        return;
    }
    Library library;
    std::vector<qarvo_flow_t*> flows(kHeldFlows);
    double bytes = 0;
    for (auto _ : state) {
        const auto& capture = captures[0];
        const std::size_t before = mallinfo2().uordblks;
        for (auto& flow : flows) {
            flow = qarvo_flow_create(library.worker(), &capture.tuple);
            FeedAll(library, flow, capture);
        }
        bytes = static_cast<double>(mallinfo2().uordblks - before) / kHeldFlows;
        for (qarvo_flow_t* flow : flows) qarvo_flow_destroy(library.worker(), flow);
    }
    state.counters["heap_per_flow"] = bytes;
}
BENCHMARK(BM_Http1HeapPerHeldFlow)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
