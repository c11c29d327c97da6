#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <hs/hs.h>

#include "foundation/logger.h"
#include "foundation/net.h"
#include "foundation/result.h"

namespace qarvo3 {

// Thrown while building pattern databases and scratch space; never while scanning.
class BuilderException : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// One expression to compile. The optional extended parameters are used when non-zero.
struct HyperscanPattern {
    std::string expression;
    std::uint32_t id = 0;     // the match id; unique within one builder
    std::uint32_t flags = 0;  // Hyperscan compile flags; the library writes flags inline instead
    std::uint64_t min_offset = 0;
    std::uint64_t max_offset = 0;
    std::uint64_t min_length = 0;
    std::uint32_t edit_distance = 0;
    std::uint32_t hamming_distance = 0;
};

// The extended-parameter record Hyperscan is given for the pattern: one flag per non-zero field.
hs_expr_ext MakeExtension(const HyperscanPattern& pattern) noexcept;

struct HyperscanDatabaseDeleter {
    void operator()(hs_database_t* database) const noexcept { hs_free_database(database); }
};
struct HyperscanScratchDeleter {
    void operator()(hs_scratch_t* scratch) const noexcept { hs_free_scratch(scratch); }
};
using HyperscanDatabasePtr = std::shared_ptr<hs_database_t>;
using HyperscanScratchPtr = std::unique_ptr<hs_scratch_t, HyperscanScratchDeleter>;

class PrecompiledDatabases;

// Collects patterns and compiles them into one block-mode database.
class HyperscanBuilder {
public:
    using Ptr = std::shared_ptr<HyperscanBuilder>;

    // Throws BuilderException for an id already added; the builder is then unchanged.
    void AddPattern(HyperscanPattern&& pattern);
    void AddPatterns(std::vector<HyperscanPattern>&& patterns);
    // Moves the patterns `moved` selects into a builder of their own, keeping the order of both.
    template <class Predicate>
    HyperscanBuilder Extract(Predicate moved);
    // Compiles what was added; without patterns it does nothing. Throws BuilderException with
    // the compiler's message; the previous database then remains. A database built into the
    // library for exactly these patterns, this mode and this processor is loaded instead.
    void Build();
    // The same, looking the database up in `precompiled` instead.
    void Build(const PrecompiledDatabases& precompiled);
    bool IsEmpty() const noexcept { return !database_; }
    std::size_t PatternCount() const noexcept { return patterns_.size(); }
    HyperscanDatabasePtr GetDatabase() const { return database_; }

private:
    HyperscanDatabasePtr Compile() const;

    std::vector<HyperscanPattern> patterns_;
    std::vector<hs_expr_ext> extensions_;
    HyperscanDatabasePtr database_;
};

template <class Predicate>
HyperscanBuilder HyperscanBuilder::Extract(Predicate moved) {
    HyperscanBuilder extracted;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
        if (moved(std::as_const(patterns_[i]))) {
            extracted.patterns_.push_back(std::move(patterns_[i]));
            extracted.extensions_.push_back(extensions_[i]);
            continue;
        }
        if (kept != i) {
            patterns_[kept] = std::move(patterns_[i]);
            extensions_[kept] = extensions_[i];
        }
        ++kept;
    }
    patterns_.resize(kept);
    extensions_.resize(kept);
    return extracted;
}

// Whether the pattern's matches have no length bound (it may match at every later offset). A
// pattern that does not compile is reported as bounded; compiling it reports the error. Hyperscan
// works it out nearly as slowly as it compiles, so an answer built into the library is used when
// `precompiled` holds one for exactly this pattern.
bool HasUnboundedWidth(const HyperscanPattern& pattern, const PrecompiledDatabases& precompiled) noexcept;

// Scans one buffer with a compiled database. Immutable, so one scanner serves many threads,
// each with its own scratch.
class HyperscanScanner : private utils::LoggerProvider {
public:
    // Called with each match id: 0 goes on, anything else stops the scan.
    using Handler = std::function<int(std::uint32_t)>;

    HyperscanScanner(HyperscanDatabasePtr database, utils::LoggerPtr logger);

    Result Scan(net::Data data, HyperscanScratchPtr& scratch, Handler& handler) const;
    // Creates the scratch, or grows it to fit this database too. Throws BuilderException.
    void AllocateScratch(HyperscanScratchPtr& scratch) const;

private:
    HyperscanDatabasePtr database_;
};

// A null scratch gives a null scratch. Throws BuilderException.
HyperscanScratchPtr CloneHyperscanScratch(const HyperscanScratchPtr& scratch);

// A worker's scratch space: the Hyperscan scratch and a text buffer reused for per-packet texts.
struct Scratch {
    Scratch() = default;
    Scratch(const Scratch& other);
    Scratch& operator=(const Scratch& other);
    Scratch(Scratch&&) noexcept = default;
    Scratch& operator=(Scratch&&) noexcept = default;
    ~Scratch() = default;

    // Frees the Hyperscan scratch and the buffer's storage.
    void Reset() noexcept;

    HyperscanScratchPtr hyperscan;
    std::string buffer;
};

}  // namespace qarvo3
