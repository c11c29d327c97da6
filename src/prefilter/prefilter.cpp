/*
 * Narrows a payload down to the dissectors whose content patterns match it, or that are registered
 * for its server port. Compiling groups the enabled dissectors' patterns by direction and key and
 * builds Hyperscan databases for each group, but leaves groups keyed by a carrying protocol until
 * a scan asks for them. A content scan picks a group by key, and each match delivers a protocol id
 * that by_id_ turns into a dissector pointer. Compiled databases can be shared between prefilters,
 * while the scratch belongs to the caller and must be fitted with AllocateScratch before the first
 * scan.
 */
#include "prefilter/prefilter.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace qarvo3 {
namespace {

// Id 0 has a slot too, hence the extra one: a largest id of 16 needs 17 slots, and an id can then
// index the table directly.
constexpr std::size_t kIdTableSize = kMaxProtocolId + 1;

// Guards the unchecked by_id_[id] write in AddDissectors, which would otherwise land outside the
// vector.
void CheckProtocolId(ProtocolId id) {
    if (id > kMaxProtocolId)
        throw std::out_of_range(fmt::format("Protocol id {} is above the largest id {}.", id, kMaxProtocolId));
}

// A pattern for both directions goes into the databases of each.
std::vector<net::Direction> DirectionsOf(const ContentPattern& pattern) {
    if (pattern.direction == net::Direction::Undefined) return {net::Direction::Request, net::Direction::Response};
    return {pattern.direction};
}

ContentScanners::ProtocolSet ProtocolsOf(const EnabledDissectors& enabled) {
    ContentScanners::ProtocolSet protocols;
    for (const auto& entry : enabled) {
        CheckProtocolId(entry.first);
        protocols.set(entry.first);
    }
    return protocols;
}

HyperscanPattern ScanPattern(std::string expression, ProtocolId id) {
    HyperscanPattern entry;
    entry.expression = std::move(expression);
    entry.id = id;
    // Only which ids matched counts: one report per pattern and scan is enough.
    entry.flags = HS_FLAG_SINGLEMATCH;
    return entry;
}

// A pattern without a short form stands as it is among the short forms of its key.
void AddPattern(const ContentPattern& pattern, ProtocolId id, ContentDatabase::Patterns& patterns) {
    patterns.full.AddPattern(ScanPattern(pattern.expression, id));
    const bool has_short_form = pattern.short_size != 0;
    // The short set must hold every pattern of the key, because a short payload is scanned with
    // that set alone and a pattern left out would be missed.
    patterns.short_forms.AddPattern(ScanPattern(has_short_form ? pattern.short_expression : pattern.expression, id));
    // Zero means that no short form has been seen yet, so the first size is taken as it is;
    // std::min against 0 would stay at 0. Later sizes can only lower the limit, since each short
    // form holds only up to its own size: 64 and then 40 give 40.
    if (has_short_form)
        patterns.short_size =
            patterns.short_size == 0 ? pattern.short_size : std::min(patterns.short_size, pattern.short_size);
}

}  // namespace

// The scan handler. Two pointers, trivially copyable: std::function keeps it without allocating.
struct PrefilterMatch {
    const Prefilter* prefilter;
    Dissectors* found;
    int operator()(std::uint32_t id) const { return prefilter->OnMatch(id, *found); }
};
static_assert(std::is_trivially_copyable_v<PrefilterMatch> && sizeof(PrefilterMatch) <= 2 * sizeof(void*));

std::unique_ptr<ContentDatabase> ContentDatabase::Compile(HyperscanBuilder builder, utils::LoggerPtr logger,
                                                          const PrecompiledDatabases& precompiled) {
    // Extract moves the patterns of unbounded width into a builder of their own and leaves the
    // bounded ones in `builder`.
    HyperscanBuilder unbounded =
        builder.Extract([&](const HyperscanPattern& pattern) { return HasUnboundedWidth(pattern, precompiled); });
    auto database = std::make_unique<ContentDatabase>();
    for (HyperscanBuilder* part : {&builder, &unbounded}) {  // an empty part builds nothing
        part->Build(precompiled);
        if (!part->IsEmpty()) database->scanners_.emplace_back(part->GetDatabase(), logger);
    }
    if (database->scanners_.empty()) return nullptr;
    return database;
}

std::unique_ptr<ContentDatabase> ContentDatabase::Compile(Patterns patterns, utils::LoggerPtr logger,
                                                          const PrecompiledDatabases& precompiled) {
    auto database = Compile(std::move(patterns.full), logger, precompiled);
    // A null database means the key had no patterns, so there is nothing to attach short forms to.
    // The inner call takes a plain builder, so the short set has no short set of its own and Scan
    // hands over at most once.
    if (database && patterns.short_size != 0) {
        database->short_forms_ = Compile(std::move(patterns.short_forms), logger, precompiled);
        database->short_size_ = patterns.short_size;
    }
    return database;
}

Result ContentDatabase::Scan(net::Data data, HyperscanScratchPtr& scratch, HyperscanScanner::Handler& handler) const {
    // The limit is inclusive: with a short size of 40, a payload of 40 bytes uses the short forms
    // and one of 41 the full patterns.
    if (short_forms_ && data.size() <= short_size_) return short_forms_->Scan(data, scratch, handler);
    for (const HyperscanScanner& scanner : scanners_)
        if (scanner.Scan(data, scratch, handler) != Result::Success) return Result::Failed;
    return Result::Success;
}

// One scratch serves both sets, because the payload's length decides only at scan time which of
// them is used.
void ContentDatabase::AllocateScratch(HyperscanScratchPtr& scratch) const {
    for (const HyperscanScanner& scanner : scanners_) scanner.AllocateScratch(scratch);
    if (short_forms_) short_forms_->AllocateScratch(scratch);
}

std::shared_ptr<const ContentScanners> ContentScanners::Compile(const EnabledDissectors& enabled,
                                                                utils::LoggerPtr logger,
                                                                const PrecompiledDatabases& precompiled) {
    auto compiled = std::make_shared<ContentScanners>();
    compiled->protocols_ = ProtocolsOf(enabled);
    compiled->logger_ = logger;
    // Kept as a pointer because deferred keys are compiled long after this function has returned.
    compiled->precompiled_ = &precompiled;

    std::map<ContentDatabaseKey, ContentDatabase::Patterns> builders;
    for (const auto& [id, dissector] : enabled) {
        for (const ContentPattern& pattern : dissector->GetSignature().patterns) {
            for (const net::Direction direction : DirectionsOf(pattern)) {
                // operator[] creates the group on its first pattern, so a group in the map has at
                // least one. A pattern for both directions is added to two groups.
                AddPattern(pattern, id, builders[ContentDatabaseKey{direction, pattern.key}]);
            }
        }
    }
    for (auto& [key, patterns] : builders) {
        if (std::holds_alternative<ProtocolId>(key.key)) {  // a carrying protocol's key: compiled when first scanned
            // Held through a pointer because std::once_flag can be neither copied nor moved, while
            // a flat_map moves its elements when it grows.
            auto deferred = std::make_unique<Deferred>();
            deferred->patterns = std::move(patterns);
            compiled->deferred_.emplace(key, std::move(deferred));
            continue;
        }
        auto database = ContentDatabase::Compile(std::move(patterns), logger, precompiled);
        if (!database) continue;
        if (!compiled->scanners_.emplace(key, std::move(database)).second)
            throw std::runtime_error(fmt::format("Failed add scanner with id {}.", key));
    }
    return compiled;
}

const ContentDatabase* ContentScanners::Find(const ContentDatabaseKey& key) const noexcept {
    const auto found = scanners_.find(key);
    return found == scanners_.end() ? nullptr : found->second.get();
}

const ContentDatabase* ContentScanners::FindDeferred(const ContentDatabaseKey& key) const {
    const auto found = deferred_.find(key);
    if (found == deferred_.end()) return nullptr;
    // The map is const here but the object behind the unique_ptr is not, which lets a const
    // look-up fill in the database.
    Deferred& deferred = *found->second;
    // A failed compile leaves the flag unset and the patterns in place (it works on a copy), so a
    // later scan tries again and fails alike.
    std::call_once(deferred.compiled,
                   [&] { deferred.database = ContentDatabase::Compile(deferred.patterns, logger_, *precompiled_); });
    // Needs no lock: std::call_once makes a finished compile visible to each thread that returns
    // from it.
    return deferred.database.get();
}

std::vector<ContentDatabaseKey> ContentScanners::DeferredKeys() const {
    std::vector<ContentDatabaseKey> keys;
    for (const auto& entry : deferred_) keys.push_back(entry.first);
    return keys;
}

// Leaves out the deferred databases, which may not exist yet; DatabaseFor fits the scratch to
// those.
void ContentScanners::AllocateScratch(HyperscanScratchPtr& scratch) const {
    for (const auto& entry : scanners_) entry.second->AllocateScratch(scratch);
}

Prefilter::Prefilter(const EnabledDissectors& enabled, utils::LoggerPtr logger)
    : utils::LoggerProvider(std::move(logger)), by_id_(kIdTableSize, nullptr) {
    // Runs before the compile, so by_id_ is complete before any scan can report a match. The
    // logger parameter has been moved into the base by now, hence logger_ below.
    AddDissectors(enabled);
    scanners_ = ContentScanners::Compile(enabled, logger_);
}

Prefilter::Prefilter(const EnabledDissectors& enabled, std::shared_ptr<const ContentScanners> scanners,
                     utils::LoggerPtr logger)
    : utils::LoggerProvider(std::move(logger)), by_id_(kIdTableSize, nullptr), scanners_(std::move(scanners)) {
    // Stale databases would silently miss protocols, or report ids this prefilter cannot resolve.
    if (!scanners_) throw std::invalid_argument("Compiled content scanners are missing.");
    // Compares protocol ids, not dissector objects. Matches carry ids and each prefilter resolves
    // them through its own by_id_, so one compiled set can serve several prefilters.
    if (scanners_->Protocols() != ProtocolsOf(enabled))
        throw std::invalid_argument("Compiled content scanners do not match the enabled dissectors.");
    AddDissectors(enabled);
}

void Prefilter::AllocateScratch(HyperscanScratchPtr& scratch) const { scanners_->AllocateScratch(scratch); }

void Prefilter::AddDissector(const IDissector* dissector, const Signature& signature) {
    for (const std::uint16_t port : signature.ports) ports_[port].push_back(dissector);
}

void Prefilter::AddDissectors(const EnabledDissectors& enabled) {
    for (const auto& [id, dissector] : enabled) {
        CheckProtocolId(id);
        by_id_[id] = dissector.get();
        AddDissector(dissector.get(), dissector->GetSignature());
    }
}

// Returns 0 in each case because a nonzero value would tell Hyperscan to stop, and the remaining
// patterns would go unreported. The set drops repeats, so a dissector with several matching
// patterns is entered once.
int Prefilter::OnMatch(std::uint32_t id, Dissectors& found) const {
    // Called from inside the scan: nothing may throw through it, so an id without a dissector is
    // skipped.
    const IDissector* dissector = id < by_id_.size() ? by_id_[id] : nullptr;
    if (dissector == nullptr) return 0;
    QARVO_LOG(logger_, 1u, "Found dissector by content {} protocol.", dissector->GetName());
    found.insert(dissector);
    return 0;
}

// A nonzero common protocol id takes precedence over the tuple. The two fill different
// alternatives of the key, so the number 6 as a tuple protocol and 6 as a common protocol id
// select different databases. With neither there is no key, and the result is NotFound.
Result Prefilter::ProcessContent(const PacketInfo& packet, Scratch& scratch, Dissectors& found) const {
    ContentDatabaseKey key{packet.direction, PatternKey{}};
    if (packet.common_protocol_id != 0)
        key.key.emplace<1>(packet.common_protocol_id);
    else if (packet.tuple != nullptr)
        key.key.emplace<0>(packet.tuple->protocol);
    else
        return Result::NotFound;

    const ContentDatabase* database = nullptr;
    // A deferred key may be compiled or the scratch grown here, and both can throw; the exception
    // becomes Failed for this payload.
    try {
        database = DatabaseFor(key, scratch);
    } catch (const std::exception& e) {
        QARVO_LOG(logger_, 4u, "Failed to prepare content database ({}): {}", key, e.what());
        return Result::Failed;
    }
    if (database == nullptr) return Result::NotFound;

    // The caller's set may already hold dissectors, and only additions count: if it holds two and
    // the scan matches the same two, the result is NotFound.
    const std::size_t before = found.size();
    HyperscanScanner::Handler handler = PrefilterMatch{this, &found};
    // When a later database fails, the dissectors matched before it stay in `found`.
    if (database->Scan(packet.data, scratch.hyperscan, handler) != Result::Success) {
        QARVO_LOG(logger_, 4u, "Failed to process content by prefilter.");
        return Result::Failed;
    }
    return found.size() > before ? Result::Success : Result::NotFound;
}

const ContentDatabase* Prefilter::DatabaseFor(const ContentDatabaseKey& key, Scratch& scratch) const {
    if (const ContentDatabase* database = scanners_->Find(key)) return database;
    const ContentDatabase* database = scanners_->FindDeferred(key);
    // Needed even when another worker did the compile, since that worker grew only its own
    // scratch.
    if (database != nullptr) database->AllocateScratch(scratch.hyperscan);  // grows it only when needed
    return database;
}

// Needs a tuple, and reads nothing of the payload. Like ProcessContent, it reports Success only
// when the set grew.
Result Prefilter::ProcessPort(const PacketInfo& packet, Dissectors& found) const {
    if (packet.tuple == nullptr) return Result::NotFound;
    const std::uint16_t port = packet.tuple->server_port;
    const auto entry = ports_.find(port);
    if (entry == ports_.end()) return Result::NotFound;
    QARVO_LOG(logger_, 1u, "Found dissectors by port {}.", port);
    const std::size_t before = found.size();
    found.insert(entry->second.begin(), entry->second.end());
    return found.size() > before ? Result::Success : Result::NotFound;
}

}  // namespace qarvo3
