// HTTP/2: the heap one flow holds at its peak under inputs built to make it grow, and the heap
// blocks the flows of the h2c capture allocate. (The library's
// time per packet of the h2c flows is BM_ClassifyCaptureFlows/http2 in api_bench.cpp.)
//
// The heap is counted by a malloc hook of this program: while a measurement runs, every block
// the process allocates or frees changes the count, the library's own among them.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_library.h"
#include "capture_flows.h"
#include "qarvo3.h"
#include "tests/http_parsers/http2_frames.h"
#include "tests/http_parsers/http2_worst_inputs.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> heapNow{0};
std::atomic<std::int64_t> heapPeak{0};
std::atomic<std::int64_t> allocations{0};

void Allocated(void* block) {
    if (block == nullptr || !counting.load(std::memory_order_relaxed)) return;
    allocations.fetch_add(1, std::memory_order_relaxed);
    const auto now = heapNow.fetch_add(static_cast<std::int64_t>(malloc_usable_size(block))) +
                     static_cast<std::int64_t>(malloc_usable_size(block));
    std::int64_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
}

void Freed(void* block) {
    if (block != nullptr && counting.load(std::memory_order_relaxed))
        heapNow.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)));
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    void* block = __libc_malloc(size);
    Allocated(block);
    return block;
}
void* calloc(std::size_t count, std::size_t size) {
    void* block = __libc_calloc(count, size);
    Allocated(block);
    return block;
}
void* realloc(void* old, std::size_t size) {
    Freed(old);
    void* block = __libc_realloc(old, size);
    Allocated(block != nullptr ? block : (size == 0 ? nullptr : old));
    return block;
}
void* memalign(std::size_t alignment, std::size_t size) {
    void* block = __libc_memalign(alignment, size);
    Allocated(block);
    return block;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* block = memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}
void free(void* block) {
    Freed(block);
    __libc_free(block);
}
}

namespace {

using qarvo_bench::kFinalFlags;
using qarvo_bench::Library;
using qarvo3::testing::BigEndian;
using qarvo3::testing::Frame;
using qarvo3::testing::kClientPreface;
using qarvo3::testing::h2_worst::LargeEntryBlock;
namespace h2 = qarvo3::testing::h2;

constexpr std::uint8_t kUp = QARVO_DIRECTION_REQUEST;
constexpr std::uint8_t kDown = QARVO_DIRECTION_RESPONSE;
constexpr std::size_t kBudget = 10240;

struct Packet {
    std::uint8_t direction;
    std::string bytes;
};

constexpr std::size_t kSegment = 1448;  // TCP payload of a full Ethernet frame

// One direction's bytes as the segments a TCP peer sends them in.
std::vector<Packet> Segments(std::uint8_t direction, const std::string& bytes) {
    std::vector<Packet> packets;
    for (std::size_t at = 0; at < bytes.size(); at += kSegment) packets.push_back({direction, bytes.substr(at, kSegment)});
    return packets;
}

std::string Start() { return std::string(kClientPreface) + Frame(h2::kSettings, 0, 0, ""); }

// Every later stream refers to the large entry with one byte.
std::vector<Packet> OneByteReferences() {
    std::string flood = Start() + Frame(h2::kHeaders, h2::kEndHeaders | h2::kEndStream, 1, LargeEntryBlock());
    for (std::uint32_t id = 3; flood.size() + 11 < kBudget; id += 2)
        flood += Frame(h2::kHeaders, h2::kEndHeaders | h2::kEndStream, id, "\x82\xbe");
    return Segments(kUp, flood);
}

// One block continued by one-byte fragments that each refer to the large entry.
std::vector<Packet> OneByteContinuations() {
    std::string flood = Start() + Frame(h2::kHeaders, h2::kEndStream, 1, LargeEntryBlock());
    while (flood.size() + 10 < kBudget) flood += Frame(h2::kContinuation, 0, 1, "\xbe");
    return Segments(kUp, flood);
}

// A block that never ends: small literal fields, never END_HEADERS.
std::vector<Packet> EndlessBlock() {
    std::string flood = Start() + Frame(h2::kHeaders, 0, 1, "\x82");
    for (int i = 0; flood.size() + 120 < kBudget; ++i)
        flood += Frame(h2::kContinuation, 0, 1, std::string("\x00\x06x-pad-", 8) + "\x64" + std::string(100, 'p'));
    return Segments(kUp, flood);
}

// Gzip-coded bodies opened on many streams on both sides.
std::vector<Packet> GzipFlood() {
    const std::string gzipUp = std::string("\x82\x86\x84\x41\x06""a.test""\x00\x10""content-encoding""\x04""gzip", 33);
    const std::string gzipDown = std::string("\x88\x00\x10""content-encoding""\x04""gzip", 23);
    const std::string member = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + std::string(200, '\0');
    std::vector<Packet> packets{{kUp, Start()}, {kDown, Frame(h2::kSettings, 0, 0, "")}};
    std::size_t total = packets[0].bytes.size() + packets[1].bytes.size();
    for (std::uint32_t id = 1; total < kBudget; id += 2) {
        Packet up{kUp, Frame(h2::kHeaders, h2::kEndHeaders, id, gzipUp) + Frame(h2::kData, 0, id, member)};
        Packet down{kDown, Frame(h2::kHeaders, h2::kEndHeaders, id, gzipDown) + Frame(h2::kData, 0, id, member)};
        total += up.bytes.size() + down.bytes.size();
        packets.push_back(std::move(up));
        packets.push_back(std::move(down));
    }
    return packets;
}

// One of the connections built to make the inflaters hold as much as they can.
std::vector<Packet> Worst(const qarvo3::testing::h2_worst::Connection& connection) {
    std::vector<Packet> packets;
    for (const auto& payload : connection) packets.push_back({payload.fromClient ? kUp : kDown, payload.bytes});
    return packets;
}

std::vector<Packet> CaptureFlow(std::size_t index) {
    const auto flows = qarvo_bench::LoadCaptureFlows(std::string(QARVO_CAPTURES_DIR) + "/http2.pcap");
    std::vector<Packet> packets;
    for (const auto& payload : flows.at(index).payloads)
        packets.push_back({payload.direction, std::string(payload.bytes.begin(), payload.bytes.end())});
    return packets;
}

// The most heap the flow held at once, from its creation to its last payload.
void BM_Http2PeakHeapPerFlow(benchmark::State& state, std::vector<Packet> (*make)()) {
    const std::vector<Packet> packets = make();
    Library library;
    qarvo_flow_tuple_t tuple{};
    tuple.protocol = 6;
    tuple.client.version = tuple.server.version = 4;
    tuple.client_port = 40000;
    tuple.server_port = 8080;
    std::int64_t peak = 0;
    for (auto _ : state) {
        heapNow = 0;
        heapPeak = 0;
        counting = true;
        qarvo_flow_t* flow = qarvo_flow_create(library.worker(), &tuple);
        for (const Packet& p : packets)
            if (library.Feed(flow, reinterpret_cast<const std::uint8_t*>(p.bytes.data()), p.bytes.size(), p.direction) &
                kFinalFlags)
                break;
        counting = false;
        peak = std::max(peak, heapPeak.load());
        qarvo_flow_destroy(library.worker(), flow);
    }
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}
// Heap blocks allocated per flow of the h2c capture, from its creation to its destruction, each
// flow fed until its result is final; and the heap a flow still holds after its last payload.
void BM_Http2AllocationsPerFlow(benchmark::State& state) {
    const auto flows = qarvo_bench::LoadCaptureFlows(std::string(QARVO_CAPTURES_DIR) + "/http2.pcap");
    Library library;
    std::int64_t perRun = 0;
    std::int64_t heldPerRun = 0;
    for (auto _ : state) {
        allocations = 0;
        heldPerRun = 0;
        counting = true;
        for (const auto& capture : flows) {
            heapNow = 0;
            qarvo_flow_t* flow = qarvo_flow_create(library.worker(), &capture.tuple);
            for (const auto& payload : capture.payloads)
                if (library.Feed(flow, payload.bytes.data(), payload.bytes.size(), payload.direction) & kFinalFlags)
                    break;
            heldPerRun += heapNow.load();
            qarvo_flow_destroy(library.worker(), flow);
        }
        counting = false;
        perRun = allocations.load();
    }
    const auto count = static_cast<double>(flows.size());
    state.counters["allocations_per_flow"] = static_cast<double>(perRun) / count;
    state.counters["held_bytes_per_flow"] = static_cast<double>(heldPerRun) / count;
}
BENCHMARK(BM_Http2AllocationsPerFlow);

BENCHMARK_CAPTURE(BM_Http2PeakHeapPerFlow, OneByteReferences, &OneByteReferences);
BENCHMARK_CAPTURE(BM_Http2PeakHeapPerFlow, OneByteContinuations, &OneByteContinuations);
BENCHMARK_CAPTURE(BM_Http2PeakHeapPerFlow, EndlessBlock, &EndlessBlock);
BENCHMARK_CAPTURE(BM_Http2PeakHeapPerFlow, GzipFlood, &GzipFlood);
BENCHMARK_CAPTURE(BM_Http2PeakHeapPerFlow, RaisedTables, +[] { return Worst(qarvo3::testing::h2_worst::RaisedTables()); });
BENCHMARK_CAPTURE(BM_Http2PeakHeapPerFlow, DeclaredLongNames,
                  +[] { return Worst(qarvo3::testing::h2_worst::DeclaredLongNames()); });
BENCHMARK_CAPTURE(BM_Http2PeakHeapPerFlow, RaisedTablesAndLongNames,
                  +[] { return Worst(qarvo3::testing::h2_worst::RaisedTablesAndLongNames()); });
BENCHMARK_CAPTURE(BM_Http2PeakHeapPerFlow, RaisedTableAndOpenStreams,
                  +[] { return Worst(qarvo3::testing::h2_worst::RaisedTableAndOpenStreams()); });
BENCHMARK_CAPTURE(BM_Http2PeakHeapPerFlow, CurlChrome, +[] { return CaptureFlow(0); });
BENCHMARK_CAPTURE(BM_Http2PeakHeapPerFlow, H2load12Streams, +[] { return CaptureFlow(11); });

}  // namespace
