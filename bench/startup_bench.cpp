// Start-up: what a host pays before its first packet, as a whole and step by step.
#include <benchmark/benchmark.h>

#include "bench_library.h"
#include "qarvo3.h"

namespace {

using qarvo_bench::Library;

// Engine, callbacks, every protocol enabled and the first worker, then all of it destroyed.
void BM_StartUp(benchmark::State& state) {
    for (auto _ : state) {
        Library library;
        benchmark::DoNotOptimize(library.worker());
    }
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond);

// Enabling every protocol on a fresh engine (the dissectors' own databases are made here).
void BM_EnableAllProtocols(benchmark::State& state) {
    const qarvo_logger_t logger{qarvo_bench::IgnoreLog, nullptr, QARVO_LOG_LEVEL_OFF};
    for (auto _ : state) {
        state.PauseTiming();
        qarvo_engine_t* engine = qarvo_engine_create("", &logger);
        if (!engine || qarvo_casb_callbacks_set(engine, qarvo_bench::MatchExampleTest, qarvo_bench::NoServiceId,
                                                qarvo_bench::NoServiceName, nullptr)) {
            state.SkipWithError("engine set-up failed");
            break;
        }
        state.ResumeTiming();
        const int status = qarvo_engine_signature_enable_all(engine);
        state.PauseTiming();
        if (status != QARVO_OK) state.SkipWithError("enabling every protocol failed");
        qarvo_engine_destroy(engine);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EnableAllProtocols)->Unit(benchmark::kMillisecond);

}  // namespace
