#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <variant>
#include <vector>

#include <boost/container/flat_map.hpp>
#include <boost/container/flat_set.hpp>
#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include "classifier/dissector.h"
#include "hyperscan/hyperscan.h"
#include "hyperscan/precompiled_databases.h"
#include "foundation/logger.h"
#include "foundation/net.h"
#include "foundation/result.h"

namespace qarvo3 {

// The dissectors one scan selects, ordered by address. There is inline room for every protocol
// id, so the scan handler that fills it never allocates and never throws.
inline constexpr std::size_t kInlineDissectors = kMaxProtocolId + 1;
using Dissectors = boost::container::flat_set<const IDissector*, std::less<const IDissector*>,
                                              boost::container::small_vector<const IDissector*, kInlineDissectors>>;

// Which content database a payload is scanned with. The direction is Request or Response; a
// pattern for both directions is entered under each.
struct ContentDatabaseKey {
    net::Direction direction = net::Direction::Request;
    PatternKey key;

    // By direction, then by the key's alternative, then by its value.
    friend bool operator<(const ContentDatabaseKey& a, const ContentDatabaseKey& b) noexcept {
        return std::tie(a.direction, a.key) < std::tie(b.direction, b.key);
    }
    friend bool operator==(const ContentDatabaseKey& a, const ContentDatabaseKey& b) noexcept {
        return a.direction == b.direction && a.key == b.key;
    }
};

// What one key's payload is scanned with: one Hyperscan database, or two scanned in turn whose
// matches are joined. A pattern whose matches have no length bound is compiled apart from the
// key's bounded ones when it has any: beside them it made the whole database several times
// slower to scan (a UDP request cost 450 ns instead of 170), while a second scan costs a few tens
// of nanoseconds. Which ids match is the same either way.
//
// A key with patterns of a short form (ContentPattern::short_expression) has a second set of
// databases, compiled with those forms, for the payloads no longer than the smallest of their
// sizes: a pattern that must reach the end of the payload through long repeats made a short DNS
// query several times slower to scan (150 ns instead of 45), where the short form only reads the
// payload's start.
class ContentDatabase {
public:
    // The patterns of one key: `full` as written, `short_forms` with each short form in place of
    // its pattern, for payloads of at most `short_size` bytes (0: no short forms).
    struct Patterns {
        HyperscanBuilder full;
        HyperscanBuilder short_forms;
        std::size_t short_size = 0;
    };

    // Compiles the builder's patterns (or loads them from `precompiled`); null when it holds none.
    // Throws BuilderException.
    static std::unique_ptr<ContentDatabase> Compile(HyperscanBuilder builder, utils::LoggerPtr logger,
                                                    const PrecompiledDatabases& precompiled);
    // The same, with the databases of the short forms beside.
    static std::unique_ptr<ContentDatabase> Compile(Patterns patterns, utils::LoggerPtr logger,
                                                    const PrecompiledDatabases& precompiled);

    // Scans with every database, each match reported to the handler; stops at the first failure.
    Result Scan(net::Data data, HyperscanScratchPtr& scratch, HyperscanScanner::Handler& handler) const;
    // Grows the scratch to fit every database. Throws BuilderException.
    void AllocateScratch(HyperscanScratchPtr& scratch) const;
    std::size_t DatabaseCount() const noexcept { return scanners_.size(); }
    // The payload size up to which the short forms are scanned instead; 0 without them.
    std::size_t ShortSize() const noexcept { return short_forms_ ? short_size_ : 0; }

private:
    boost::container::small_vector<HyperscanScanner, 2> scanners_;
    std::unique_ptr<ContentDatabase> short_forms_;
    std::size_t short_size_ = 0;
};

// One set of compiled content databases, one per key. Immutable once built: workers created
// over the same enabled set share it, each scanning with its own scratch.
class ContentScanners {
public:
    using Map = boost::container::flat_map<ContentDatabaseKey, std::unique_ptr<ContentDatabase>>;
    using ProtocolSet = std::bitset<kMaxProtocolId + 1>;

    // Compiles the content patterns of every enabled dissector, taking each database built into
    // the library for the same patterns from `precompiled` (which must outlive the result). Throws
    // BuilderException for a duplicate pattern or a compile error, std::out_of_range for a
    // protocol id above 16 and std::runtime_error for a key met twice.
    static std::shared_ptr<const ContentScanners> Compile(
        const EnabledDissectors& enabled, utils::LoggerPtr logger,
        const PrecompiledDatabases& precompiled = PrecompiledDatabases::BuiltIn());

    // The database of a key compiled with the others; a key of a carrying protocol is not.
    const ContentDatabase* Find(const ContentDatabaseKey& key) const noexcept;
    // The database of a carrying protocol's key, compiled by the first call that needs it (its
    // payload is rare or never seen: no dissector hands inner payload back yet), or null.
    // Thread-safe; throws BuilderException when the patterns do not compile.
    const ContentDatabase* FindDeferred(const ContentDatabaseKey& key) const;
    bool IsDeferred(const ContentDatabaseKey& key) const noexcept { return deferred_.contains(key); }
    std::vector<ContentDatabaseKey> DeferredKeys() const;
    // Fits the scratch to every database compiled at once, in key order. Throws BuilderException.
    void AllocateScratch(HyperscanScratchPtr& scratch) const;
    bool Empty() const noexcept { return scanners_.empty() && deferred_.empty(); }
    // The protocol ids of the enabled set these databases were compiled from.
    const ProtocolSet& Protocols() const noexcept { return protocols_; }

private:
    struct Deferred {
        ContentDatabase::Patterns patterns;
        std::once_flag compiled;
        std::unique_ptr<ContentDatabase> database;
    };

    Map scanners_;
    boost::container::flat_map<ContentDatabaseKey, std::unique_ptr<Deferred>> deferred_;
    utils::LoggerPtr logger_;
    const PrecompiledDatabases* precompiled_ = &PrecompiledDatabases::None();
    ProtocolSet protocols_;
};

// Chooses the dissectors worth trying on a payload, by content alone. Keeps raw pointers to the
// enabled dissector objects, which must outlive it.
class Prefilter : private utils::LoggerProvider {
public:
    // Compiles the content databases of the enabled dissectors (see ContentScanners::Compile).
    Prefilter(const EnabledDissectors& enabled, utils::LoggerPtr logger);
    // Uses databases compiled before for the same enabled set; throws std::invalid_argument when
    // they are missing or were compiled for other protocols.
    Prefilter(const EnabledDissectors& enabled, std::shared_ptr<const ContentScanners> scanners,
              utils::LoggerPtr logger);

    void AllocateScratch(HyperscanScratchPtr& scratch) const;

    // Success when the scan added a dissector to the set; NotFound when no database fits the
    // payload's direction and key or nothing was added; Failed when the scan failed.
    Result ProcessContent(const PacketInfo& packet, Scratch& scratch, Dissectors& found) const;
    // By the tuple's server port. Nothing in the library calls it.
    Result ProcessPort(const PacketInfo& packet, Dissectors& found) const;

    void AddDissector(const IDissector* dissector, const Signature& signature);
    void AddDissectors(const EnabledDissectors& enabled);

    const std::shared_ptr<const ContentScanners>& GetContentScanners() const noexcept { return scanners_; }

private:
    friend struct PrefilterMatch;
    int OnMatch(std::uint32_t id, Dissectors& found) const;
    const ContentDatabase* DatabaseFor(const ContentDatabaseKey& key, Scratch& scratch) const;

    boost::container::flat_map<std::uint16_t, std::vector<const IDissector*>> ports_;
    std::vector<const IDissector*> by_id_;
    std::shared_ptr<const ContentScanners> scanners_;
};

}  // namespace qarvo3

// Written "direction Request, common protocol id 6", whichever alternative holds the key.
template <>
struct fmt::formatter<qarvo3::ContentDatabaseKey> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <class FormatContext>
    auto format(const qarvo3::ContentDatabaseKey& key, FormatContext& ctx) const {
        const auto value = std::visit([](auto v) { return static_cast<std::uint64_t>(v); }, key.key);
        return fmt::format_to(ctx.out(), "direction {}, common protocol id {}", net::DirectionName(key.direction),
                              value);
    }
};
