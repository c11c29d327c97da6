// Benchmarks of the exported interface: whole flows of the committed captures, flow creation
// and destruction,
// worker creation, and the library's time per packet on two steady paths.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "bench_library.h"
#include "capture_flows.h"
#include "qarvo3.h"

namespace {

using qarvo_bench::kFinalFlags;
using qarvo_bench::Library;

constexpr std::size_t kNoisePayload = 200;
constexpr int kNoisePacketsPerFlow = 32;  // 6400 bytes: below the point where a flow is given up

std::string CapturePath(const std::string& name) { return std::string(QARVO_CAPTURES_DIR) + "/" + name; }

// Every flow of the capture, fed as a host does: until its classification is over.
void BM_ClassifyCaptureFlows(benchmark::State& state, std::string capture) {
    const auto flows = qarvo_bench::LoadCaptureFlows(capture);
    Library library;
    std::uint64_t bytes = 0;
    std::uint64_t packets = 0;
    for (auto _ : state) {
        for (const auto& flow : flows) {
            qarvo_flow_t* handle = qarvo_flow_create(library.worker(), &flow.tuple);
            for (const auto& payload : flow.payloads) {
                bytes += payload.bytes.size();
                ++packets;
                if (library.Feed(handle, payload.bytes.data(), payload.bytes.size(), payload.direction) & kFinalFlags)
                    break;
            }
            qarvo_flow_destroy(library.worker(), handle);
        }
    }
    state.counters["flows/s"] = benchmark::Counter(static_cast<double>(flows.size() * state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    // The library's time per packet handed over, flow creation and destruction included.
    state.counters["ns/packet"] = benchmark::Counter(static_cast<double>(packets) * 1e-9,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CreateFirstWorker(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Library library(false);
        state.ResumeTiming();
        qarvo_worker_t* worker = qarvo_worker_create(library.engine());
        state.PauseTiming();
        if (!worker) state.SkipWithError("qarvo_worker_create failed");
        qarvo_worker_destroy(worker);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateFirstWorker)->Unit(benchmark::kMillisecond);

void BM_CreateLaterWorker(benchmark::State& state) {
    Library library;  // its worker is the first
    for (auto _ : state) {
        qarvo_worker_t* worker = qarvo_worker_create(library.engine());
        state.PauseTiming();
        if (!worker) state.SkipWithError("qarvo_worker_create failed");
        qarvo_worker_destroy(worker);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateLaterWorker)->Unit(benchmark::kMillisecond);

// What a flow costs without a packet: one flow created and destroyed again (its record comes
// back from the allocator's cache every time), and many at once, as a host with that many open
// flows has them (records from the heap, each cache line cold).
void BM_FlowCreateDestroy(benchmark::State& state) {
    const auto flows = qarvo_bench::LoadCaptureFlows(CapturePath("smtp.pcap"));
    Library library;
    for (auto _ : state) {
        qarvo_flow_t* flow = qarvo_flow_create(library.worker(), &flows.at(0).tuple);
        benchmark::DoNotOptimize(flow);
        qarvo_flow_destroy(library.worker(), flow);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlowCreateDestroy);

void BM_FlowCreateDestroyOpen(benchmark::State& state) {
    const auto captured = qarvo_bench::LoadCaptureFlows(CapturePath("smtp.pcap"));
    Library library;
    std::vector<qarvo_flow_t*> open(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        for (auto& flow : open) flow = qarvo_flow_create(library.worker(), &captured.at(0).tuple);
        benchmark::DoNotOptimize(open.data());
        for (qarvo_flow_t* flow : open) qarvo_flow_destroy(library.worker(), flow);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FlowCreateDestroyOpen)->Arg(1 << 12)->Arg(1 << 17);

// A packet of an SSH flow whose protocol is already detected.
void BM_PacketOfDetectedSshFlow(benchmark::State& state) {
    const auto flows = qarvo_bench::LoadCaptureFlows(CapturePath("ssh.pcap"));
    if (flows.empty() || flows.front().payloads.size() < 2) {
        state.SkipWithError("ssh.pcap has no SSH flow");
        return;
    }
    const auto& payloads = flows.front().payloads;
    Library library;
    qarvo_flow_t* flow = qarvo_flow_create(library.worker(), &flows.front().tuple);
    library.Feed(flow, payloads[0].bytes.data(), payloads[0].bytes.size(), payloads[0].direction);
    std::size_t next = 1;
    for (auto _ : state) {
        const auto& p = payloads[next];
        benchmark::DoNotOptimize(library.Feed(flow, p.bytes.data(), p.bytes.size(), p.direction));
        next = next + 1 < payloads.size() ? next + 1 : 1;
    }
    qarvo_flow_destroy(library.worker(), flow);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketOfDetectedSshFlow);

// A packet of a flow nothing has claimed yet: every payload goes through the prefilter.
void BM_PacketOfNoiseFlow(benchmark::State& state) {
    Library library;
    std::mt19937 random(12345);
    std::vector<std::vector<std::uint8_t>> noise(64, std::vector<std::uint8_t>(kNoisePayload));
    for (auto& payload : noise)
        for (auto& byte : payload) byte = static_cast<std::uint8_t>(random());
    qarvo_flow_tuple_t tuple{};
    tuple.client.version = tuple.server.version = 4;
    tuple.client.address.ipv4 = 0x0a000001;
    tuple.server.address.ipv4 = 0x0a000002;
    tuple.client_port = 40000;
    tuple.server_port = 5555;
    tuple.protocol = 6;
    qarvo_flow_t* flow = qarvo_flow_create(library.worker(), &tuple);
    int sent = 0;
    for (auto _ : state) {
        const auto& p = noise[static_cast<std::size_t>(sent) % noise.size()];
        benchmark::DoNotOptimize(library.Feed(flow, p.data(), p.size(), sent & 1));
        if (++sent % kNoisePacketsPerFlow == 0) {  // a fresh flow before this one is given up
            state.PauseTiming();
            qarvo_flow_destroy(library.worker(), flow);
            flow = qarvo_flow_create(library.worker(), &tuple);
            state.ResumeTiming();
        }
    }
    qarvo_flow_destroy(library.worker(), flow);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketOfNoiseFlow);

void RegisterCaptureBenchmarks() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(QARVO_CAPTURES_DIR, error)) {
        if (entry.path().extension() != ".pcap") continue;
        benchmark::RegisterBenchmark(("BM_ClassifyCaptureFlows/" + entry.path().stem().string()).c_str(),
                                     BM_ClassifyCaptureFlows, entry.path().string());
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterCaptureBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
