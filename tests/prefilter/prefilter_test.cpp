/*
 * Checks which dissectors a Prefilter finds for a payload, using scripted dissectors whose ids
 * reveal which database was scanned. The scanning tests share one path: Fake fills an enabled set,
 * a Prefilter is built from it and fits a Scratch, and Scan wraps the payload in a PacketInfo and
 * returns the result with the sorted ids. Other tests cover what construction refuses, when
 * carrier databases are compiled, how unbounded patterns and short forms are split, look-up by
 * port, and key order and text. The last group shares one ContentScanners between prefilters and
 * threads.
 */
#include "prefilter/prefilter.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/capturing_logger.h"
#include "support/flow_names.h"
#include "support/scripted_dissector.h"

namespace qarvo3 {
namespace {

using namespace qarvo3::testing::flow_names;
using testing::AsData;
using testing::CapturingLogger;
using testing::ScriptedDissector;
using testing::TcpPattern;
using testing::TunnelPattern;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The id is given twice, here and as the key in the enabled set, and the two must agree: Scan
// reports the dissector's own id, while the set is looked up by key.
std::unique_ptr<IDissector> Fake(ProtocolId id, std::vector<ContentPattern> patterns) {
    return std::make_unique<ScriptedDissector>(id, std::move(patterns));
}

// Everything but the protocol and the server port stays zero.
qarvo_flow_tuple_t Tuple(std::uint8_t ip_protocol, std::uint16_t server_port = 0) {
    qarvo_flow_tuple_t tuple{};
    tuple.protocol = ip_protocol;
    tuple.server_port = server_port;
    return tuple;
}

struct ScanOutcome {
    Result result;
    std::vector<ProtocolId> ids;  // ascending
};

// Starts each call with an empty found set, so Success means that this very payload added a
// dissector. A carrier of 0 stands for payload carried directly by the transport.
ScanOutcome Scan(const Prefilter& prefilter, Scratch& scratch, std::string_view payload, net::Direction direction,
                 std::uint8_t ip_protocol, ProtocolId carrier = 0) {
    // The packet holds a pointer to this local, so the packet must not outlive the call.
    const qarvo_flow_tuple_t tuple = Tuple(ip_protocol);
    const PacketInfo packet{AsData(payload), direction, &tuple, carrier};
    Dissectors found;
    // The scan runs while outcome is being initialised; found is filled by the time the loop reads
    // it.
    ScanOutcome outcome{prefilter.ProcessContent(packet, scratch, found), {}};
    for (const IDissector* d : found) outcome.ids.push_back(d->GetProtocolId());
    // Sorted so that expectations do not depend on the order in which dissectors were found.
    std::sort(outcome.ids.begin(), outcome.ids.end());
    return outcome;
}

// One enabled set exercising every way a database is chosen.
EnabledDissectors MixedSet() {
    EnabledDissectors enabled;
    // Ids 2 and 8 share an expression and differ in direction: "AAAx" over TCP gives {2, 8} in a
    // request but {2} in a response.
    enabled.emplace(2, Fake(2, {TcpPattern("^AAA")}));
    // Not anchored, so a run of Bs matches at many offsets; the repeated-match case relies on
    // this.
    enabled.emplace(3, Fake(3, {TcpPattern("BB", net::Direction::Request)}));
    enabled.emplace(5, Fake(5, {ContentPattern{"^UDP", net::Direction::Response, PatternKey{kIpProtocolUdp}}}));
    // Ids 6 and 7 both use the number 3, once as the carrying protocol and once as the IP
    // protocol. The cases check that the two are kept apart.
    enabled.emplace(6, Fake(6, {TunnelPattern("^INNER", 3)}));
    enabled.emplace(7, Fake(7, {ContentPattern{"^IP3", net::Direction::Undefined, PatternKey{std::uint8_t{3}}}}));
    enabled.emplace(8, Fake(8, {TcpPattern("^AAA", net::Direction::Request)}));
    return enabled;
}

struct ScanCase {
    const char* name;
    std::string payload;
    net::Direction direction;
    std::uint8_t ip_protocol;
    ProtocolId carrier;
    Result result;
    std::vector<ProtocolId> ids;
};

// googletest finds this by argument type and prints the case's name in place of a dump of its
// bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class PrefilterScanTest : public ::testing::TestWithParam<ScanCase> {
protected:
    void SetUp() override { prefilter_.AllocateScratch(scratch_.hyperscan); }

    // enabled_ comes first because prefilter_ is built from it and works with the dissectors it
    // owns, so it must also be destroyed last.
    EnabledDissectors enabled_ = MixedSet();
    Prefilter prefilter_{enabled_, nullptr};
    Scratch scratch_;
};

TEST_P(PrefilterScanTest, SelectsByDirectionAndKey) {
    const ScanCase& c = GetParam();
    const ScanOutcome outcome = Scan(prefilter_, scratch_, c.payload, c.direction, c.ip_protocol, c.carrier);
    EXPECT_EQ(c.result, outcome.result);
    EXPECT_THAT(outcome.ids, ElementsAreArray(c.ids));
}

// "BBBBBBBB" has seven places where "BB" can end, yet id 3 is expected once. In the last case a
// TCP tuple with carrier 3 does not find "^AAA": a nonzero carrier picks the database by itself,
// and the tuple's protocol is not used as a second choice.
const ScanCase kScanCases[] = {
    {"NothingMatches", "zzz", kClient, kIpProtocolTcp, 0, Result::NotFound, {}},
    {"BothDirectionPatternInRequest", "AAAx", kClient, kIpProtocolTcp, 0, Result::Success, {2, 8}},
    {"BothDirectionPatternInResponse", "AAAx", kServer, kIpProtocolTcp, 0, Result::Success, {2}},
    {"RepeatedMatchesAddTheDissectorOnce", "BBBBBBBB", kClient, kIpProtocolTcp, 0, Result::Success, {3}},
    {"RequestPatternNotInResponse", "BBBB", kServer, kIpProtocolTcp, 0, Result::NotFound, {}},
    {"TcpPatternsNotForUdp", "AAA", kClient, kIpProtocolUdp, 0, Result::NotFound, {}},
    {"UdpResponse", "UDP", kServer, kIpProtocolUdp, 0, Result::Success, {5}},
    {"TunnelledByItsCarrier", "INNER", kClient, kIpProtocolTcp, 3, Result::Success, {6}},
    {"TunnelledByAnotherCarrier", "INNER", kClient, kIpProtocolTcp, 4, Result::NotFound, {}},
    {"TunnelPatternNotForHostPayload", "INNER", kClient, kIpProtocolTcp, 0, Result::NotFound, {}},
    {"IpKeyThreeIsNotCarrierThree", "IP3", kClient, kIpProtocolTcp, 3, Result::NotFound, {}},
    {"IpKeyThree", "IP3", kServer, 3, 0, Result::Success, {7}},
    {"CarrierKeyIgnoresTheTuple", "AAA", kClient, kIpProtocolTcp, 3, Result::NotFound, {}},
};
// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Prefilter, PrefilterScanTest, ::testing::ValuesIn(kScanCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PrefilterTest, WithoutDissectorsNothingIsFound) {
    const EnabledDissectors none;
    Prefilter prefilter(none, nullptr);
    Scratch scratch;
    // With no database to fit, allocating and scanning must still work, and the answer is
    // NotFound, not Failed.
    prefilter.AllocateScratch(scratch.hyperscan);
    EXPECT_TRUE(prefilter.GetContentScanners()->Empty());
    for (const auto direction : {kClient, kServer})
        for (const std::uint8_t ip : {kIpProtocolTcp, kIpProtocolUdp})
            EXPECT_EQ(Result::NotFound, Scan(prefilter, scratch, "SSH-2.0-x", direction, ip).result);
}

// An empty payload makes a scan fail; answering NotFound for it shows nothing was scanned.
TEST(PrefilterTest, PayloadWithoutDatabaseIsNotScanned) {
    EnabledDissectors enabled;
    enabled.emplace(2, Fake(2, {TcpPattern("^AAA")}));
    auto logger = std::make_shared<CapturingLogger>();
    Prefilter prefilter(enabled, logger);
    Scratch scratch;
    prefilter.AllocateScratch(scratch.hyperscan);

    // The only pattern is for TCP, so UDP has no database: the empty payload is never handed to
    // Hyperscan and nothing is logged. Over TCP the same payload reaches the scan and fails.
    EXPECT_EQ(Result::NotFound, Scan(prefilter, scratch, "", kClient, kIpProtocolUdp).result);
    // Must come before the TCP scan, which does log.
    EXPECT_THAT(logger->Messages(), IsEmpty());

    EXPECT_EQ(Result::Failed, Scan(prefilter, scratch, "", kClient, kIpProtocolTcp).result);
    EXPECT_TRUE(logger->Has(4, "Failed to scan data by hyperscan. Data is empty."));
    EXPECT_TRUE(logger->Has(4, "Failed to process content by prefilter."));
}

TEST(PrefilterTest, LogsEachDissectorFoundByContent) {
    const EnabledDissectors enabled = MixedSet();
    auto logger = std::make_shared<CapturingLogger>(1);
    Prefilter prefilter(enabled, logger);
    Scratch scratch;
    prefilter.AllocateScratch(scratch.hyperscan);
    // Drops what was logged while building, so the message checked below can only come from the
    // scan.
    logger->Clear();

    // Id 3 is the only one that "BBBB" matches in a TCP request, hence fake3 in the message.
    ASSERT_EQ(Result::Success, Scan(prefilter, scratch, "BBBB", kClient, kIpProtocolTcp).result);
    EXPECT_TRUE(logger->Has(1, "Found dissector by content fake3 protocol."));
}

TEST(PrefilterTest, AddsToWhatTheSetHoldsAndReportsOnlyGrowth) {
    const EnabledDissectors enabled = MixedSet();
    Prefilter prefilter(enabled, nullptr);
    Scratch scratch;
    prefilter.AllocateScratch(scratch.hyperscan);
    const qarvo_flow_tuple_t tuple = Tuple(kIpProtocolTcp);
    const PacketInfo packet{AsData("AAA"), kClient, &tuple, 0};

    // One set is used for both calls, which Scan would not allow. The first call adds ids 2 and 8;
    // the second finds the same two, adds nothing and so answers NotFound.
    Dissectors found;
    EXPECT_EQ(Result::Success, prefilter.ProcessContent(packet, scratch, found));
    EXPECT_EQ(Result::NotFound, prefilter.ProcessContent(packet, scratch, found));
    EXPECT_EQ(2u, found.size());
}

TEST(PrefilterTest, TwoPatternsOfOneDissectorForTheSameDatabaseAreRefused) {
    EnabledDissectors enabled;
    // The first pattern applies to both directions and the second to responses, so they meet in
    // the TCP response database. Patterns there are registered under the dissector's id, which can
    // be used once per database.
    enabled.emplace(2, Fake(2, {TcpPattern("^AAA"), TcpPattern("^BBB", kServer)}));
    // Caught by hand because the message is checked as well as the type.
    try {
        Prefilter prefilter(enabled, nullptr);
        FAIL() << "built";
    } catch (const BuilderException& e) {
        EXPECT_STREQ("Unable to append hyperscan pattern: Pattern with id 2 has already added.", e.what());
    }
}

TEST(PrefilterTest, PatternThatDoesNotCompileFailsTheBuild) {
    EnabledDissectors enabled;
    enabled.emplace(4, Fake(4, {TcpPattern("(unclosed", kClient)}));
    try {
        Prefilter prefilter(enabled, nullptr);
        FAIL() << "built";
    } catch (const BuilderException& e) {
        // Only the beginning is compared; what follows is the compiler's own description of the
        // error.
        EXPECT_THAT(e.what(), ::testing::StartsWith("Compile hyperscan database error (pattern: '(unclosed' with ID '4'): "));
    }
}

TEST(PrefilterTest, ProtocolIdAboveTheTableIsRefused) {
    EnabledDissectors enabled;
    // The first id past the limit is refused on both routes: by a Prefilter that compiles for
    // itself and by compiling the databases directly.
    enabled.emplace(kMaxProtocolId + 1, Fake(kMaxProtocolId + 1, {TcpPattern("^AAA")}));
    EXPECT_THROW(Prefilter(enabled, nullptr), std::out_of_range);
    EXPECT_THROW(ContentScanners::Compile(enabled, nullptr), std::out_of_range);
}

// A carrying protocol's database is compiled by the first scan that needs it, never before.
TEST(PrefilterTest, CarrierDatabaseIsCompiledOnItsFirstScan) {
    const EnabledDissectors enabled = MixedSet();
    const auto compiled = ContentScanners::Compile(enabled, nullptr);
    // The index picks the carrying-protocol alternative of the key; the kIpProtocolTcp key below
    // uses the other one, which is compiled at once.
    const ContentDatabaseKey carrier{kClient, PatternKey{std::in_place_index<1>, ProtocolId{3}}};
    EXPECT_TRUE(compiled->IsDeferred(carrier));
    // Find neither compiles nor waits: for a deferred key it returns null until a scan has asked
    // for the database.
    EXPECT_EQ(nullptr, compiled->Find(carrier));
    EXPECT_FALSE(compiled->IsDeferred(ContentDatabaseKey{kClient, PatternKey{kIpProtocolTcp}}));

    Prefilter prefilter(enabled, compiled, nullptr);
    Scratch scratch;
    prefilter.AllocateScratch(scratch.hyperscan);  // fitted to the databases compiled so far
    // The first round compiles the database after the scratch was fitted, so the scratch has to be
    // made to fit it during the scan; the second round uses what is already there.
    for (int twice = 0; twice < 2; ++twice) {
        const ScanOutcome outcome = Scan(prefilter, scratch, "INNER", kServer, kIpProtocolTcp, 3);
        EXPECT_EQ(Result::Success, outcome.result);
        EXPECT_THAT(outcome.ids, ElementsAre(6));
    }
}

// A carrier pattern that does not compile fails the scan that needs it, not the build.
TEST(PrefilterTest, CarrierPatternThatDoesNotCompileFailsItsScan) {
    EnabledDissectors enabled;
    enabled.emplace(2, Fake(2, {TcpPattern("^AAA")}));
    enabled.emplace(6, Fake(6, {TunnelPattern("(unclosed", 3)}));
    auto logger = std::make_shared<CapturingLogger>();
    // Construction succeeds although pattern 6 is broken, because its database is deferred. The
    // TCP scan below shows that the other databases still work.
    Prefilter prefilter(enabled, logger);
    Scratch scratch;
    prefilter.AllocateScratch(scratch.hyperscan);
    EXPECT_EQ(Result::Success, Scan(prefilter, scratch, "AAA", kClient, kIpProtocolTcp).result);
    EXPECT_EQ(Result::Failed, Scan(prefilter, scratch, "INNER", kClient, kIpProtocolTcp, 3).result);
    // Matched by its beginning only, because the rest of the message carries details of the
    // failure.
    EXPECT_TRUE(logger->Any([](const auto& r) {
        return r.level == 4 && r.message.starts_with("Failed to prepare content database");
    }));
}

// One key's patterns, some of unbounded width: one database each is the reference.
EnabledDissectors UnboundedMix() {
    EnabledDissectors enabled;
    const auto udp = [](std::string expression) {
        return ContentPattern{std::move(expression), net::Direction::Request, PatternKey{kIpProtocolUdp}};
    };
    // Ids 2 and 6 have no upper limit to the length of a match (.{3,} and .+); ids 3, 4 and 5 do.
    // This one needs an X and three more bytes: "XYZ" is too short, "XYZW" matches.
    enabled.emplace(2, Fake(2, {udp("^(?s)X.{3,}")}));
    // At most 30 bytes may follow the A: "qqA" with nine more matches, with 31 more it does not.
    enabled.emplace(3, Fake(3, {udp("^(?s)..A.{0,30}$")}));
    enabled.emplace(4, Fake(4, {udp("^X")}));
    enabled.emplace(5, Fake(5, {udp("^(?s).{5}$")}));
    enabled.emplace(6, Fake(6, {udp("(^(?s).{2}\\x00{2}.+)|(^B)")}));
    enabled.emplace(7, Fake(7, {TcpPattern("^X.{3,}")}));  // the only pattern of its key
    return enabled;
}

// The reference answer: each dissector is copied into a set of its own, so its pattern cannot be
// affected by how patterns sharing a key are divided. Id 7 has only a TCP pattern and so is never
// found on this UDP scan.
std::vector<ProtocolId> OnePatternAtATime(const EnabledDissectors& enabled, std::string_view payload) {
    std::vector<ProtocolId> ids;
    for (const auto& [id, dissector] : enabled) {
        EnabledDissectors alone;
        alone.emplace(id, Fake(id, dissector->GetSignature().patterns));
        Prefilter prefilter(alone, nullptr);
        Scratch scratch;
        prefilter.AllocateScratch(scratch.hyperscan);
        if (Scan(prefilter, scratch, payload, kClient, kIpProtocolUdp).result == Result::Success) ids.push_back(id);
    }
    // Sorted like the ids from Scan, so the two lists can be compared directly.
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(PrefilterTest, UnboundedPatternsGetADatabaseOfTheirOwnWithTheSameCandidates) {
    const EnabledDissectors enabled = UnboundedMix();
    const auto compiled = ContentScanners::Compile(enabled, nullptr);
    // An assertion that stops the test, because the next line dereferences the pointer.
    ASSERT_NE(nullptr, compiled->Find(ContentDatabaseKey{kClient, PatternKey{kIpProtocolUdp}}));
    // One database for the bounded patterns of the key and one for the unbounded. The TCP key has
    // a single pattern, unbounded as it is, and there is nothing to separate it from.
    EXPECT_EQ(2u, compiled->Find(ContentDatabaseKey{kClient, PatternKey{kIpProtocolUdp}})->DatabaseCount());
    EXPECT_EQ(1u, compiled->Find(ContentDatabaseKey{kClient, PatternKey{kIpProtocolTcp}})->DatabaseCount());

    Prefilter prefilter(enabled, compiled, nullptr);
    Scratch scratch;
    prefilter.AllocateScratch(scratch.hyperscan);
    // Lengths and contents sit on the limits of the patterns. "XqA12", for example, matches four
    // at once: 2 (X and four bytes), 3 (A in third place, two after it), 4 (leading X) and 5
    // (exactly five bytes).
    const std::string payloads[] = {"X",      "XYZW",   "XYZ",   "qqA",         "qqAzzzzzzzzz", "XqA",
                                    "12345",  "XqA12",  "B",     "ab\0\0",    std::string("ab\0\0c", 5),
                                    "zzzzzz", "Bqqqq",  std::string(40, 'X'),   "qqA" + std::string(31, 'z')};
    for (const std::string& payload : payloads) {
        SCOPED_TRACE(payload);
        const ScanOutcome outcome = Scan(prefilter, scratch, payload, kClient, kIpProtocolUdp);
        const std::vector<ProtocolId> expected = OnePatternAtATime(enabled, payload);
        EXPECT_EQ(expected, outcome.ids);
        EXPECT_EQ(expected.empty() ? Result::NotFound : Result::Success, outcome.result);
    }
}

// A pattern's short form is scanned on payloads up to its size, the full expression on longer
// ones; the key's other patterns are scanned on both, and so is a carrying protocol's key. The
// forms here differ on purpose, so that the scan shows which was used.
TEST(PrefilterTest, ShortFormsScanThePayloadsUpToTheirSize) {
    // "^A" is the short form and 4 the largest payload, in bytes, that it is used for; "^AB" is
    // the full expression.
    const auto with_short_form = [](PatternKey key) {
        return ContentPattern{"^AB", net::Direction::Request, key, "^A", 4};
    };
    EnabledDissectors enabled;
    // The same pair under two keys, UDP and carrier 3, so both kinds of database are checked. Id 4
    // below exists for UDP only and has no short form.
    enabled.emplace(2, Fake(2, {with_short_form(PatternKey{kIpProtocolUdp}),
                                with_short_form(PatternKey{std::in_place_index<1>, ProtocolId{3}})}));
    enabled.emplace(4, Fake(4, {ContentPattern{"^X", net::Direction::Request, PatternKey{kIpProtocolUdp}}}));
    const auto compiled = ContentScanners::Compile(enabled, nullptr);
    EXPECT_EQ(4u, compiled->Find(ContentDatabaseKey{kClient, PatternKey{kIpProtocolUdp}})->ShortSize());

    Prefilter prefilter(enabled, compiled, nullptr);
    Scratch scratch;
    prefilter.AllocateScratch(scratch.hyperscan);
    struct Case {
        std::string payload;
        std::vector<ProtocolId> udp;      // found on a UDP payload
        std::vector<ProtocolId> carried;  // found on payload carried by protocol 3
    };
    // "ACzz" has four bytes and is found through "^A". "ACzzz" has five, so "^AB" applies and
    // fails, while "ABzzz" passes it. "X" and "Xzzzz" find id 4 at either size over UDP, and
    // nothing when carried.
    const Case cases[] = {{"AC", {2}, {2}},   {"ACzz", {2}, {2}}, {"ACzzz", {}, {}},
                          {"ABzzz", {2}, {2}}, {"X", {4}, {}},     {"Xzzzz", {4}, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(c.udp, Scan(prefilter, scratch, c.payload, kClient, kIpProtocolUdp).ids);
        EXPECT_EQ(c.carried, Scan(prefilter, scratch, c.payload, kClient, kIpProtocolUdp, 3).ids);
    }
}

TEST(PrefilterTest, PortLookUpFindsTheServerPortsDissectors) {
    EnabledDissectors enabled;
    auto fake = std::make_unique<ScriptedDissector>(9, std::vector<ContentPattern>{TcpPattern("^SSH-")});
    // Changes a copy of the signature; the ports take effect because the copy is passed to
    // AddDissector below.
    Signature signature = fake->GetSignature();
    signature.ports = {22, 2222};
    // Taken before the move into enabled, which owns the dissector from then on; the pointer stays
    // valid as long as that entry does.
    const IDissector* raw = fake.get();
    enabled.emplace(9, std::move(fake));
    auto logger = std::make_shared<CapturingLogger>(1);
    Prefilter prefilter(enabled, logger);
    prefilter.AddDissector(raw, signature);

    const qarvo_flow_tuple_t ssh = Tuple(kIpProtocolTcp, 22);
    const qarvo_flow_tuple_t other = Tuple(kIpProtocolTcp, 80);
    // Shared by the three look-ups: port 80 finds nothing, port 22 adds the dissector, and port 22
    // again answers NotFound because the set already holds it. No scratch is needed, as ports are
    // not scanned for.
    Dissectors found;
    EXPECT_EQ(Result::NotFound, prefilter.ProcessPort(PacketInfo{AsData("x"), kClient, &other, 0}, found));
    EXPECT_EQ(Result::Success, prefilter.ProcessPort(PacketInfo{AsData("x"), kClient, &ssh, 0}, found));
    EXPECT_THAT(found, ElementsAre(raw));
    EXPECT_TRUE(logger->Has(1, "Found dissectors by port 22."));
    EXPECT_EQ(Result::NotFound, prefilter.ProcessPort(PacketInfo{AsData("x"), kClient, &ssh, 0}, found));
}

TEST(ContentDatabaseKeyTest, IsWrittenWithDirectionNameAndValue) {
    // Both alternatives of the key are written with the same words, so the text alone does not
    // tell an IP protocol from a carrying protocol.
    EXPECT_EQ("direction Request, common protocol id 6",
              fmt::format("{}", ContentDatabaseKey{kClient, PatternKey{kIpProtocolTcp}}));
    EXPECT_EQ("direction Response, common protocol id 3",
              fmt::format("{}", ContentDatabaseKey{kServer, PatternKey{std::in_place_index<1>, 3u}}));
    // A direction outside the enumeration must not break formatting; its name is simply left
    // empty.
    EXPECT_EQ("direction , common protocol id 1",
              fmt::format("{}", ContentDatabaseKey{static_cast<net::Direction>(9), PatternKey{std::in_place_index<1>, 1u}}));
}

TEST(ContentDatabaseKeyTest, OrdersByDirectionThenAlternativeThenValue) {
    const ContentDatabaseKey request_udp{kClient, PatternKey{kIpProtocolUdp}};
    const ContentDatabaseKey request_carrier_1{kClient, PatternKey{std::in_place_index<1>, 1u}};
    const ContentDatabaseKey request_carrier_3{kClient, PatternKey{std::in_place_index<1>, 3u}};
    const ContentDatabaseKey response_tcp{kServer, PatternKey{kIpProtocolTcp}};
    // UDP is 17 and the carrier is 1, so comparing values first would reverse this. The
    // alternative decides before the value, and the direction before both, which puts the TCP
    // response key last.
    EXPECT_LT(request_udp, request_carrier_1);
    EXPECT_LT(request_carrier_1, request_carrier_3);
    EXPECT_LT(request_carrier_3, response_tcp);
    // A key must not be less than itself, or the order would not be a strict one, as sorted
    // containers require.
    EXPECT_FALSE(request_carrier_1 < request_carrier_1);
}

// Workers over one enabled set share one compiled set of databases.
class SharedScannersTest : public ::testing::Test {
protected:
    // Declared before compiled_, whose initialiser reads it.
    EnabledDissectors enabled_ = MixedSet();
    std::shared_ptr<const ContentScanners> compiled_ = ContentScanners::Compile(enabled_, nullptr);
};

TEST_F(SharedScannersTest, TwoPrefiltersUseTheSameDatabases) {
    Prefilter first(enabled_, compiled_, nullptr);
    Prefilter second(enabled_, compiled_, nullptr);
    // Compares pointers: the prefilters must hold the very object they were given, not an equal
    // one of their own.
    EXPECT_EQ(compiled_, first.GetContentScanners());
    EXPECT_EQ(compiled_, second.GetContentScanners());

    Scratch scratch_first;
    Scratch scratch_second;
    first.AllocateScratch(scratch_first.hyperscan);
    second.AllocateScratch(scratch_second.hyperscan);
    EXPECT_THAT(Scan(first, scratch_first, "AAA", kClient, kIpProtocolTcp).ids, ElementsAre(2, 8));
    // This needs a carrier database, which the shared set compiles on demand although the set is
    // held through a pointer to const.
    EXPECT_THAT(Scan(second, scratch_second, "INNER", kClient, kIpProtocolTcp, 3).ids, ElementsAre(6));
}

TEST_F(SharedScannersTest, TwoThreadsScanAtOnceEachWithItsOwnScratch) {
    struct Expectation {
        std::string payload;
        net::Direction direction;
        std::vector<ProtocolId> ids;
    };
    const std::vector<Expectation> work = {
        {"AAA", kClient, {2, 8}}, {"AAA", kServer, {2}}, {"xxBBxx", kClient, {3}}, {"zzz", kClient, {}}};
    // Holds back a thread that is ready early until both have been started, so that their scans
    // are more likely to overlap.
    std::atomic<bool> go{false};
    std::atomic<int> mismatches{0};
    // Each thread builds its own Prefilter and Scratch and shares just the compiled databases. A
    // scratch must not be used by two scans at once.
    auto run = [&] {
        Prefilter prefilter(enabled_, compiled_, nullptr);
        Scratch scratch;
        prefilter.AllocateScratch(scratch.hyperscan);
        while (!go.load()) std::this_thread::yield();
        // 2000 rounds of four payloads make 8000 scans per thread. Differences are only counted
        // here and are checked on the main thread after both joins.
        for (int round = 0; round < 2000; ++round)
            for (const Expectation& e : work)
                if (Scan(prefilter, scratch, e.payload, e.direction, kIpProtocolTcp).ids != e.ids) ++mismatches;
    };
    std::thread a(run);
    std::thread b(run);
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(0, mismatches.load());
}

// Databases belong to the set they were compiled for, so a Prefilter over another set must not
// accept them.
TEST_F(SharedScannersTest, DatabasesOfAnotherEnabledSetAreRefused) {
    EnabledDissectors other;
    other.emplace(2, Fake(2, {TcpPattern("^AAA")}));
    EXPECT_THROW(Prefilter(other, compiled_, nullptr), std::invalid_argument);
    // Null is refused when databases are to be passed in. The constructor with two arguments is
    // the one that compiles them itself; its nullptr is the logger.
    EXPECT_THROW(Prefilter(enabled_, nullptr, nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace qarvo3
