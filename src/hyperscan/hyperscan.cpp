/*
 * Turns a list of expressions into one Hyperscan block-mode database and scans buffers with it.
 * Patterns and their extended-parameter records sit in two vectors paired by index; building
 * either loads a stored database whose description matches exactly or calls the compiler. Scanners
 * share the result by pointer and pass each match id to a handler through a C callback. Scratch
 * has to be allocated for a database before the first scan with it.
 */
#include "hyperscan/hyperscan.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "hyperscan/precompiled_databases.h"

namespace qarvo3 {
namespace {

struct CompileErrorDeleter {
    void operator()(hs_compile_error_t* error) const noexcept { hs_free_compile_error(error); }
};
using CompileErrorPtr = std::unique_ptr<hs_compile_error_t, CompileErrorDeleter>;

// The compiler names the failing expression by index; an index outside the set names nothing.
std::string CompileErrorMessage(const hs_compile_error_t& error, const std::vector<HyperscanPattern>& patterns) {
    const char* text = error.message != nullptr ? error.message : "";
    // With three patterns, index 1 names patterns[1], while -1 or 3 gives back the bare text.
    if (error.expression < 0 || static_cast<std::size_t>(error.expression) >= patterns.size()) return text;
    const HyperscanPattern& failing = patterns[static_cast<std::size_t>(error.expression)];
    return fmt::format("Compile hyperscan database error (pattern: '{}' with ID '{}'): {}", failing.expression,
                       failing.id, text);
}

// Runs inside hs_scan with the handler Scan passed as context. Offsets are dropped, so the handler
// can see one id several times when a pattern matches at several ends.
int OnMatch(unsigned int id, unsigned long long /*from*/, unsigned long long /*to*/, unsigned int /*flags*/,
            void* context) {
    constexpr int kStopScanning = HS_SCAN_TERMINATED;
    auto* handler = static_cast<HyperscanScanner::Handler*>(context);
    // Calling an empty std::function would throw through the C library's frames. Stopping instead
    // ends the scan at its first match, which Scan still reports as Success.
    if (handler == nullptr || !*handler) return kStopScanning;
    return (*handler)(id);
}

}  // namespace

hs_expr_ext MakeExtension(const HyperscanPattern& pattern) noexcept {
    hs_expr_ext ext{};
    ext.min_offset = pattern.min_offset;
    ext.max_offset = pattern.max_offset;
    ext.min_length = pattern.min_length;
    ext.edit_distance = pattern.edit_distance;
    ext.hamming_distance = pattern.hamming_distance;
    // Hyperscan ignores a field whose flag is missing, so zero means no constraint: max_offset 100
    // with the rest zero sets HS_EXT_FLAG_MAX_OFFSET alone, and a limit of exactly 0 cannot be
    // asked for.
    if (pattern.min_offset != 0) ext.flags |= HS_EXT_FLAG_MIN_OFFSET;
    if (pattern.max_offset != 0) ext.flags |= HS_EXT_FLAG_MAX_OFFSET;
    if (pattern.min_length != 0) ext.flags |= HS_EXT_FLAG_MIN_LENGTH;
    if (pattern.edit_distance != 0) ext.flags |= HS_EXT_FLAG_EDIT_DISTANCE;
    if (pattern.hamming_distance != 0) ext.flags |= HS_EXT_FLAG_HAMMING_DISTANCE;
    return ext;
}

namespace {
// Grows geometrically, so that adding n patterns stays linear.
template <class T>
void ReserveOneMore(std::vector<T>& items) {
    // Capacity runs 0, 4, 8, 16. Reserving size + 1 each time could reallocate on every append.
    if (items.size() == items.capacity()) items.reserve(std::max<std::size_t>(4, 2 * items.size()));
}
}  // namespace

void HyperscanBuilder::AddPattern(HyperscanPattern&& pattern) {
    // A match reports its id and no other name, so two patterns sharing one could not be told
    // apart. The search is linear and comes before any change.
    const bool duplicate = std::any_of(patterns_.begin(), patterns_.end(),
                                       [&](const HyperscanPattern& p) { return p.id == pattern.id; });
    if (duplicate)
        throw BuilderException(
            fmt::format("Unable to append hyperscan pattern: Pattern with id {} has already added.", pattern.id));
    // Room in both first, so that the appends below cannot fail half-way and leave the two apart.
    ReserveOneMore(extensions_);
    ReserveOneMore(patterns_);
    // Neither append reallocates now, and neither building the record nor moving the pattern
    // throws, so extensions_[i] keeps describing patterns_[i].
    extensions_.push_back(MakeExtension(pattern));
    patterns_.push_back(std::move(pattern));
}

void HyperscanBuilder::AddPatterns(std::vector<HyperscanPattern>&& patterns) {
    // A duplicate throws out of the loop: the patterns before it stay added, and the caller's
    // vector is not cleared.
    for (HyperscanPattern& pattern : patterns) AddPattern(std::move(pattern));
    patterns.clear();
}

void HyperscanBuilder::Build() { Build(PrecompiledDatabases::BuiltIn()); }

void HyperscanBuilder::Build(const PrecompiledDatabases& precompiled) {
    // Returns before touching database_, so a database from an earlier build stays.
    if (patterns_.empty()) return;
    const std::optional<hs_platform_info_t> platform = CurrentPlatform();
    if (!platform) {  // nothing built in can be known to suit an unknown processor
        database_ = Compile();
        return;
    }
    // Mode and platform have to agree with what Compile asks for, HS_MODE_BLOCK and the running
    // processor; otherwise a database could be recorded under a description it does not fit.
    const std::string description = DescribeDatabase(patterns_, extensions_, HS_MODE_BLOCK, *platform);
    if (HyperscanDatabasePtr loaded = precompiled.Load(description)) {
        database_ = std::move(loaded);
        return;
    }
    HyperscanDatabasePtr compiled = Compile();
    // Told before the result is kept: if serializing throws, database_ still holds the previous
    // one.
    NotifyCompiled(description, *compiled);
    database_ = std::move(compiled);
}

HyperscanDatabasePtr HyperscanBuilder::Compile() const {
    // Entry i of each array describes patterns_[i], which is how an error's index finds its
    // pattern. The pointers lead into patterns_ and extensions_, so neither vector may change
    // until the call returns.
    std::vector<const char*> expressions;
    std::vector<unsigned int> flags;
    std::vector<unsigned int> ids;
    std::vector<const hs_expr_ext*> extensions;
    expressions.reserve(patterns_.size());
    flags.reserve(patterns_.size());
    ids.reserve(patterns_.size());
    extensions.reserve(patterns_.size());
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
        expressions.push_back(patterns_[i].expression.c_str());
        flags.push_back(patterns_[i].flags);
        ids.push_back(patterns_[i].id);
        extensions.push_back(&extensions_[i]);
    }

    hs_database_t* raw_database = nullptr;
    hs_compile_error_t* raw_error = nullptr;
    const hs_error_t rc = hs_compile_ext_multi(expressions.data(), flags.data(), ids.data(), extensions.data(),
                                               static_cast<unsigned int>(patterns_.size()), HS_MODE_BLOCK, nullptr,
                                               &raw_database, &raw_error);
    CompileErrorPtr error(raw_error);
    if (rc != HS_SUCCESS) {
        hs_free_database(raw_database);  // null on failure; freed in case the library left one
        const std::string message = error ? CompileErrorMessage(*error, patterns_)
                                          : fmt::format("hs_compile_ext_multi() error '{}'", rc);
        throw BuilderException(message);
    }
    // The shared pointer frees the database itself when its control block cannot be allocated.
    return HyperscanDatabasePtr(raw_database, HyperscanDatabaseDeleter{});
}

namespace {
// Hyperscan's own answer; empty when the expression does not compile.
std::optional<bool> MeasureUnboundedWidth(const HyperscanPattern& pattern, const hs_expr_ext& ext) noexcept {
    hs_expr_info_t* info = nullptr;
    hs_compile_error_t* raw_error = nullptr;
    const hs_error_t rc = hs_expression_ext_info(pattern.expression.c_str(), pattern.flags, &ext, &info, &raw_error);
    CompileErrorPtr error(raw_error);
    if (rc != HS_SUCCESS || info == nullptr) return std::nullopt;
    // Hyperscan reports the largest unsigned int as the width of an expression without a limit.
    // With no extended parameters, abc gives 3 and so false, while ab* gives that maximum and so
    // true.
    const bool unbounded = info->max_width == std::numeric_limits<unsigned int>::max();
    std::free(info);  // allocated by Hyperscan's default allocator, which is malloc
    return unbounded;
}
}  // namespace

// Tries the stored answer first, then Hyperscan. Stored bytes that are neither of the two known
// words are passed over and the width is measured.
bool HasUnboundedWidth(const HyperscanPattern& pattern, const PrecompiledDatabases& precompiled) noexcept {
    const hs_expr_ext ext = MakeExtension(pattern);
    try {
        const std::string description = DescribeWidth(pattern, ext);
        if (const std::optional<std::string_view> known = precompiled.Find(description)) {
            if (*known == kUnboundedWidth) return true;
            if (*known == kBoundedWidth) return false;
        }
        const std::optional<bool> unbounded = MeasureUnboundedWidth(pattern, ext);
        // A failed measurement is not announced, so it is never recorded as an answer.
        if (unbounded) NotifyWorkedOut(description, *unbounded ? kUnboundedWidth : kBoundedWidth);
        return unbounded.value_or(false);
    } catch (...) {  // no room for the description: ask Hyperscan alone
        return MeasureUnboundedWidth(pattern, ext).value_or(false);
    }
}

HyperscanScanner::HyperscanScanner(HyperscanDatabasePtr database, utils::LoggerPtr logger)
    : utils::LoggerProvider(std::move(logger)), database_(std::move(database)) {}

Result HyperscanScanner::Scan(net::Data data, HyperscanScratchPtr& scratch, Handler& handler) const {
    if (data.empty()) {
        QARVO_LOG(logger_, 4, "Failed to scan data by hyperscan. Data is empty.");
        return Result::Failed;
    }
    if (!database_) {
        QARVO_LOG(logger_, 4, "Failed to scan data by hyperscan. Database is empty.");
        return Result::Failed;
    }
    // Hyperscan takes a 32-bit length: a longer buffer would be scanned cut at a wrapped length.
    if (data.size() > std::numeric_limits<unsigned int>::max()) {
        QARVO_LOG(logger_, 4, "Failed to scan data by hyperscan. Data is too long.");
        return Result::Failed;
    }
    // A size of 4294967295 still passes the check above; 4294967296 would become 0 in this cast.
    // The scratch must have been through AllocateScratch for this database, and no other scan may
    // be using it.
    const hs_error_t rc = hs_scan(database_.get(), reinterpret_cast<const char*>(data.data()),
                                  static_cast<unsigned int>(data.size()), 0, scratch.get(), OnMatch, &handler);
    if (rc == HS_SUCCESS || rc == HS_SCAN_TERMINATED) return Result::Success;
    QARVO_LOG(logger_, 4, "hs_scan failed (hsError={}, databasePtr={}, scratchPtr={}).", rc,
              fmt::ptr(database_.get()), fmt::ptr(scratch.get()));
    return Result::Failed;
}

// Call it once per database with the same scratch to make one scratch serve them all.
void HyperscanScanner::AllocateScratch(HyperscanScratchPtr& scratch) const {
    hs_scratch_t* raw = scratch.release();  // the call may grow, replace or free it
    const hs_error_t rc = hs_alloc_scratch(database_.get(), &raw);
    scratch.reset(raw);                     // own whatever came back
    if (rc != HS_SUCCESS)
        throw BuilderException(fmt::format("Unable to allocate scratch: hs_alloc_scratch() error '{}'", rc));
}

HyperscanScratchPtr CloneHyperscanScratch(const HyperscanScratchPtr& scratch) {
    if (!scratch) return nullptr;
    hs_scratch_t* raw = nullptr;
    const hs_error_t rc = hs_clone_scratch(scratch.get(), &raw);
    HyperscanScratchPtr clone(raw);
    if (rc != HS_SUCCESS) throw BuilderException("Unable to clone hyperscan scratch.");
    return clone;
}

// Copies capacity, not text: the copy starts with an empty buffer that has room for as much as the
// original could hold.
Scratch::Scratch(const Scratch& other) : hyperscan(CloneHyperscanScratch(other.hyperscan)) {
    buffer.reserve(other.buffer.capacity());
}

Scratch& Scratch::operator=(const Scratch& other) {
    HyperscanScratchPtr clone = CloneHyperscanScratch(other.hyperscan);  // may throw: this stays as it was
    // The other step that can throw, so it also precedes the move, which cannot. The buffer keeps
    // its own text.
    buffer.reserve(other.buffer.capacity());
    hyperscan = std::move(clone);
    return *this;
}

void Scratch::Reset() noexcept {
    // Scanning again needs AllocateScratch first, since the scratch is now null.
    hyperscan.reset();
    std::string().swap(buffer);
}

}  // namespace qarvo3
