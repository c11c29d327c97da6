// The library's time per packet while it recognises a line-protocol session (SMTP with EHLO,
// IMAP), beside an SSH session: from the flow's creation to the end of its classification.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_library.h"
#include "capture_flows.h"
#include "qarvo3.h"

namespace {

using qarvo_bench::kFinalFlags;
using qarvo_bench::Library;

// The first flow of the capture, created, fed until its classification is over, destroyed.
void BM_SessionPerPacket(benchmark::State& state, const std::string& capture) {
    const auto flows = qarvo_bench::LoadCaptureFlows(std::string(QARVO_CAPTURES_DIR) + "/" + capture);
    if (flows.empty()) {
        state.SkipWithError("the capture has no flow");
        return;
    }
    const qarvo_bench::CaptureFlow& session = flows.front();
    Library library;
    std::uint64_t packets = 0;
    bool classified = false;
    for (auto _ : state) {
        qarvo_flow_t* flow = qarvo_flow_create(library.worker(), &session.tuple);
        for (const auto& payload : session.payloads) {
            ++packets;
            const std::uint64_t flags = library.Feed(flow, payload.bytes.data(), payload.bytes.size(), payload.direction);
            if (flags & kFinalFlags) {
                classified = true;
                break;
            }
        }
        qarvo_flow_destroy(library.worker(), flow);
    }
    if (!classified) state.SkipWithError("the session was not classified");
    state.counters["packets/flow"] = static_cast<double>(packets) / static_cast<double>(state.iterations());
    state.counters["time/packet"] =
        benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_SessionPerPacket, smtp_ehlo, std::string("smtp.pcap"));
BENCHMARK_CAPTURE(BM_SessionPerPacket, imap, std::string("mail_access.pcap"));
BENCHMARK_CAPTURE(BM_SessionPerPacket, ssh, std::string("ssh.pcap"));

}  // namespace
