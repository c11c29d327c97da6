// DNS lookups through the exported functions, and the UDP request scan of the prefilter in the
// database layouts it could use once the other UDP protocols' patterns join the DNS one.
#include <benchmark/benchmark.h>

#include <hs/hs.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_library.h"
#include "capture_flows.h"
#include "qarvo3.h"

namespace {

using qarvo_bench::Library;

constexpr std::uint8_t kUdp = 17;

std::vector<qarvo_bench::CaptureFlow> UdpLookups() {
    std::vector<qarvo_bench::CaptureFlow> lookups;
    for (auto& flow : qarvo_bench::LoadCaptureFlows(std::string(QARVO_CAPTURES_DIR) + "/dns.pcap"))
        if (flow.tuple.protocol == kUdp) lookups.push_back(std::move(flow));
    return lookups;
}

// Each UDP lookup of the capture as a flow of its own: the query makes it DNS, the answer is
// parsed as a detected layer. Items are packets.
void BM_DnsUdpLookup(benchmark::State& state) {
    const auto lookups = UdpLookups();
    if (lookups.empty()) {
        state.SkipWithError("dns.pcap has no UDP lookup");
        return;
    }
    Library library;
    std::int64_t packets = 0;
    for (auto _ : state) {
        for (const auto& flow : lookups) {
            qarvo_flow_t* handle = qarvo_flow_create(library.worker(), &flow.tuple);
            for (const auto& p : flow.payloads)
                benchmark::DoNotOptimize(library.Feed(handle, p.bytes.data(), p.bytes.size(), p.direction));
            packets += static_cast<std::int64_t>(flow.payloads.size());
            qarvo_flow_destroy(library.worker(), handle);
        }
    }
    state.SetItemsProcessed(packets);
}
BENCHMARK(BM_DnsUdpLookup);

// The UDP request expressions of DNS, QUIC, IKE, OpenVPN and WireGuard.
const char* const kDnsUdp =
    R"(^(?s)..[\x00\x01\x08-\x11\x18\x19\x24\x28][\x00\x01\x10\x20\x30]\x00[\x01-\xFF]\x00.\x00.\x00.(\x00)?.[\w\-]{1,2176}.{0,2176}(\x00..\x00\x01)?$)";
// The DNS expression's short form, which the prefilter scans a payload of up to 2190 bytes with.
const char* const kDnsUdpShort =
    R"(^(?s)..[\x00\x01\x08-\x11\x18\x19\x24\x28][\x00\x01\x10\x20\x30]\x00[\x01-\xFF]\x00.\x00.\x00.(\x00)?.[\w\-])";
const char* const kOtherUdp[] = {
    R"(^(?s)[\xC0-\xCF].{1199})",
    R"((^(?s).{8}\x00{8}\x01.[\x02\x04].{9,})|(^(?s)(\x00{4}){0,1}.{16}\x05.\x02.{9,})|(^(?s)(\x00{4}){0,1}.{8}\x00{8}\x21.\x22[\x08\x18].{8,})|(^(?s)(\x00{4}){0,1}.{16}\x2e.\x23[\x08\x18].{8,}))",
    R"(^(?s)\x38)",
    R"(^(?s)\x01\x00{3}.{144}$)",
};

struct Database {
    hs_database_t* db = nullptr;
    ~Database() { hs_free_database(db); }
};

std::unique_ptr<Database> Compile(std::vector<const char*> expressions, unsigned flags) {
    std::vector<unsigned> all_flags(expressions.size(), flags);
    std::vector<unsigned> ids;
    for (unsigned i = 0; i < expressions.size(); ++i) ids.push_back(i + 1);
    auto out = std::make_unique<Database>();
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(expressions.data(), all_flags.data(), ids.data(), static_cast<unsigned>(expressions.size()),
                         HS_MODE_BLOCK, nullptr, &out->db, &error) != HS_SUCCESS) {
        const std::string message = error ? error->message : "compile failed";
        hs_free_compile_error(error);
        throw std::runtime_error(message);
    }
    return out;
}

int CountMatch(unsigned, unsigned long long, unsigned long long, unsigned, void* context) {
    ++*static_cast<int*>(context);
    return 0;
}

// kUnboundedApart: the one pattern of unbounded width (IKE's, kOtherUdp[1]) in a database of its
// own, every other pattern in one database. kShortFormApart is the prefilter's layout for a
// query: the same with the DNS expression's short form.
enum Layout { kDnsAlone, kCombined, kCombinedEveryMatch, kDnsThenOthers, kUnboundedApart, kShortFormApart };

// The query payloads of the capture scanned as the prefilter scans a UDP request. Items are
// queries; "matches" counts the match reports per query (what a handler would be called for).
void BM_UdpRequestScan(benchmark::State& state) {
    const auto layout = static_cast<Layout>(state.range(0));
    std::vector<const char*> combined{kDnsUdp};
    combined.insert(combined.end(), std::begin(kOtherUdp), std::end(kOtherUdp));
    std::vector<std::unique_ptr<Database>> databases;
    switch (layout) {
        case kDnsAlone: databases.push_back(Compile({kDnsUdp}, HS_FLAG_SINGLEMATCH)); break;
        case kCombined: databases.push_back(Compile(combined, HS_FLAG_SINGLEMATCH)); break;
        case kCombinedEveryMatch: databases.push_back(Compile(combined, 0)); break;
        case kDnsThenOthers:
            databases.push_back(Compile({kDnsUdp}, HS_FLAG_SINGLEMATCH));
            databases.push_back(Compile({std::begin(kOtherUdp), std::end(kOtherUdp)}, HS_FLAG_SINGLEMATCH));
            break;
        case kUnboundedApart:
        case kShortFormApart:
            databases.push_back(Compile({layout == kShortFormApart ? kDnsUdpShort : kDnsUdp, kOtherUdp[0],
                                         kOtherUdp[2], kOtherUdp[3]},
                                        HS_FLAG_SINGLEMATCH));
            databases.push_back(Compile({kOtherUdp[1]}, HS_FLAG_SINGLEMATCH));
            break;
    }
    hs_scratch_t* scratch = nullptr;
    for (const auto& d : databases) hs_alloc_scratch(d->db, &scratch);

    std::vector<std::vector<std::uint8_t>> queries;
    for (const auto& flow : UdpLookups())
        for (const auto& p : flow.payloads)
            if (p.direction == QARVO_DIRECTION_REQUEST) queries.push_back(p.bytes);
    int matches = 0;
    for (auto _ : state)
        for (const auto& q : queries)
            for (const auto& d : databases)
                hs_scan(d->db, reinterpret_cast<const char*>(q.data()), static_cast<unsigned>(q.size()), 0, scratch,
                        CountMatch, &matches);
    hs_free_scratch(scratch);
    const auto scanned = static_cast<std::int64_t>(queries.size()) * state.iterations();
    state.SetItemsProcessed(scanned);
    state.counters["matches/query"] = scanned ? static_cast<double>(matches) / static_cast<double>(scanned) : 0.0;
}
BENCHMARK(BM_UdpRequestScan)
    ->ArgName("layout")
    ->Arg(kDnsAlone)
    ->Arg(kCombined)
    ->Arg(kCombinedEveryMatch)
    ->Arg(kDnsThenOthers)
    ->Arg(kUnboundedApart)
    ->Arg(kShortFormApart);

}  // namespace
