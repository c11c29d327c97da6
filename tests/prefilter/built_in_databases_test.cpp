// The content databases of every built-in protocol, loaded from what the build compiled and
// compiled here: the same candidates for every payload of every committed capture.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/capture_flows.h"
#include "hyperscan/precompiled_databases.h"
#include "prefilter/prefilter.h"
#include "protocol_bundle.h"
#include "support/bytes.h"

namespace qarvo3 {
namespace {

// Gives the same answer to every call, so the callback cannot cause a difference between two runs.
int NoService(const char*, std::uint32_t, const char*, std::uint32_t, std::uint32_t*, void*) { return -1; }

std::vector<std::filesystem::path> Captures() {
    std::vector<std::filesystem::path> captures;
    for (const auto& entry : std::filesystem::directory_iterator(QARVO_CAPTURES_DIR))
        if (entry.path().extension() == ".pcap") captures.push_back(entry.path());
    // A directory is listed in no particular order; sorting makes runs and their failure messages
    // comparable.
    std::sort(captures.begin(), captures.end());
    return captures;
}

// Counts what is compiled (or measured) instead of loaded, while it lives.
class WorkedOutCount {
public:
    // The counter is static, so it is reset here; one guard may live at a time.
    WorkedOutCount() {
        count() = 0;
        SetPrecompileObserver([](std::string_view, std::string_view) { ++count(); });
    }
    ~WorkedOutCount() { SetPrecompileObserver(nullptr); }
    WorkedOutCount(const WorkedOutCount&) = delete;
    WorkedOutCount& operator=(const WorkedOutCount&) = delete;
    static int& count() {
        static int worked_out = 0;
        return worked_out;
    }
};

// Whether the library holds built-in databases for the processor the test runs on.
bool BuiltInForThisProcessor() {
    const std::optional<hs_platform_info_t> platform = CurrentPlatform();
    if (!platform) return false;
    // Described without patterns, only the leading part remains, which the descriptions of
    // databases for this processor begin with. One such entry is enough for true.
    const std::string header = DescribeDatabase({}, {}, HS_MODE_BLOCK, *platform);
    const auto entries = BuiltInDatabaseEntries();
    return std::any_of(entries.begin(), entries.end(),
                       [&](const PrecompiledDatabase& e) { return e.description.starts_with(header); });
}

class BuiltInDatabasesTest : public ::testing::Test {
protected:
    // Done in the constructor and not in SetUp: the members of SameCandidatesTest read the enabled
    // dissectors in their initialisers, which run after this body but before SetUp.
    BuiltInDatabasesTest() {
        bundle_.SetCasbMatchCallback(NoService, nullptr);
        EXPECT_EQ(Result::Success, bundle_.ToggleAllProtocols(true));
    }

    std::shared_ptr<const ContentScanners> CompileAll(const PrecompiledDatabases& precompiled) const {
        auto scanners = ContentScanners::Compile(bundle_.GetEnabledDissectors(), nullptr, precompiled);
        // Databases of carrying protocols wait for their first scan. Asking for each here makes
        // them load or compile now, so the counting test covers them too.
        for (const ContentDatabaseKey& key : scanners->DeferredKeys()) scanners->FindDeferred(key);
        return scanners;
    }

    // Owned by the base class, so it is destroyed after the prefilters of the derived fixture that
    // were built from its dissectors.
    ProtocolBundle bundle_{nullptr, nullptr};
};

// A change to a pattern or to the way databases are described without the build writing them
// again would quietly bring the compile back to every start-up.
TEST_F(BuiltInDatabasesTest, DefaultProtocolSetCompilesNothing) {
    if (!BuiltInForThisProcessor()) GTEST_SKIP() << "no built-in databases for this processor";
    const WorkedOutCount worked_out;
    // A second bundle, because the fixture enabled the protocols of its own before counting began;
    // whatever that compiled would go unnoticed.
    ProtocolBundle bundle(nullptr, nullptr);
    bundle.SetCasbMatchCallback(NoService, nullptr);
    ASSERT_EQ(Result::Success, bundle.ToggleAllProtocols(true));  // the dissectors' own databases
    CompileAll(PrecompiledDatabases::BuiltIn());
    EXPECT_EQ(0, WorkedOutCount::count());
}

// Equality compares the scan's result as well as the ids, so a failed scan is not taken for one
// that found nothing. The set makes the order of discovery irrelevant.
struct Candidates {
    Result result;
    std::set<ProtocolId> ids;
    friend bool operator==(const Candidates&, const Candidates&) = default;
};

class SameCandidatesTest : public BuiltInDatabasesTest {
protected:
    SameCandidatesTest() {
        // One scratch serves both prefilters, so each gets to fit it to its databases before the
        // first scan.
        for (Prefilter* prefilter : {&loaded_, &compiled_}) prefilter->AllocateScratch(scratch_.hyperscan);
    }

    Candidates Scan(const Prefilter& prefilter, const PacketInfo& packet) {
        // The set starts empty on each scan: ProcessContent reports success for what it adds, so
        // leftovers would change the result.
        Dissectors found;
        Candidates candidates{prefilter.ProcessContent(packet, scratch_, found), {}};
        for (const IDissector* d : found) candidates.ids.insert(d->GetProtocolId());
        return candidates;
    }

    // Every way a payload is keyed: by its transport, and as inner payload of each carrier.
    void ExpectSameCandidates(std::span<const std::uint8_t> payload, net::Direction direction,
                              const qarvo_flow_tuple_t& tuple, const std::string& where) {
        for (const ProtocolId carrier : {ProtocolId{0}, ProtocolId{3}, ProtocolId{4}}) {
            const PacketInfo packet{payload, direction, &tuple, carrier};
            const Candidates from_loaded = Scan(loaded_, packet);
            EXPECT_EQ(from_loaded, Scan(compiled_, packet)) << where << " carrier " << carrier;
            // Counted for carrier 0 only, so a payload adds at most one however many carriers
            // match.
            if (carrier == 0 && from_loaded.result == Result::Success) ++with_candidates_;
        }
    }

    // The two differ only in where their databases come from; the enabled set is the same, as a
    // Prefilter refuses databases made for another set.
    Prefilter loaded_{bundle_.GetEnabledDissectors(), CompileAll(PrecompiledDatabases::BuiltIn()), nullptr};
    Prefilter compiled_{bundle_.GetEnabledDissectors(), CompileAll(PrecompiledDatabases::None()), nullptr};
    Scratch scratch_;
    int with_candidates_ = 0;
};

TEST_F(SameCandidatesTest, EveryPayloadOfEveryCapture) {
    std::size_t payloads = 0;
    for (const auto& capture : Captures()) {
        const auto flows = qarvo_bench::LoadCaptureFlows(capture.string());
        for (std::size_t f = 0; f < flows.size(); ++f) {
            for (std::size_t p = 0; p < flows[f].payloads.size(); ++p) {
                const auto& payload = flows[f].payloads[p];
                const auto direction = static_cast<net::Direction>(payload.direction);
                ExpectSameCandidates(payload.bytes, direction, flows[f].tuple,
                                     capture.filename().string() + " flow " + std::to_string(f) + " payload " +
                                         std::to_string(p));
                ++payloads;
            }
        }
    }
    // Equal answers prove little if nothing was scanned or found. These limits fail the test when
    // the captures are absent or hardly reach a pattern.
    EXPECT_GT(payloads, 100u);
    EXPECT_GT(with_candidates_, 20) << "the captures reach the patterns";
}

// Payloads around the edges of the costliest patterns, over both transports and directions.
TEST_F(SameCandidatesTest, EdgePayloads) {
    std::vector<std::string> payloads = {"x", "SSH-", "GET / HTTP/1.1\r\n", "+OK ready\r\n", std::string(1, '\x38')};
    // The length, 29, is given because the text contains zeros. The literal is split after \x07
    // and \x03 because the 'e' and 'c' that follow are hex digits and would be read into the
    // escape.
    std::string dns_query("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x07" "example\x03" "com\x00\x00\x01\x00\x01",
                          29);
    // Gives payloads of 29, 30, 2229 and 4429 bytes that begin with the same query.
    for (const std::size_t extra : {std::size_t{0}, std::size_t{1}, std::size_t{2200}, std::size_t{4400}})
        payloads.push_back(dns_query + std::string(extra, 'a'));
    payloads.push_back(std::string(1200, '\xC3'));
    payloads.push_back(std::string("\x01\x00\x00\x00", 4) + std::string(144, '\x00'));
    for (const std::string& text : payloads) {
        // 6 is TCP and 17 is UDP. With two directions and three carriers, each payload is compared
        // twelve times.
        for (const std::uint8_t ip_protocol : {std::uint8_t{6}, std::uint8_t{17}}) {
            qarvo_flow_tuple_t tuple{};
            tuple.protocol = ip_protocol;
            for (const net::Direction direction : {net::Direction::Request, net::Direction::Response})
                ExpectSameCandidates(testing::AsData(text), direction, tuple,
                                     "payload of " + std::to_string(text.size()) + " bytes");
        }
    }
}

}  // namespace
}  // namespace qarvo3
