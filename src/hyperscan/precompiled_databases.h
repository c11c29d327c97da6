#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <hs/hs.h>

#include "hyperscan/hyperscan.h"

namespace qarvo3 {

// A database compiled when the library was built: what it was compiled from and its bytes as
// hs_serialize_database wrote them.
struct PrecompiledDatabase {
    std::string_view description;
    std::string_view bytes;
};

// The databases built into the library (none when it was built without them). Defined by a source
// file the build generates.
std::span<const PrecompiledDatabase> BuiltInDatabaseEntries() noexcept;

// Everything that decides what Hyperscan compiles, in one text: the Hyperscan version, the mode,
// the target platform and, in order, every pattern's id, flags, extended parameters (one record
// per pattern) and expression. Equal texts compile to the same database.
std::string DescribeDatabase(std::span<const HyperscanPattern> patterns, std::span<const hs_expr_ext> extensions,
                             unsigned int mode, const hs_platform_info_t& platform);

// The platform Hyperscan targets when it is given none: the processor this runs on; empty when
// Hyperscan cannot tell.
std::optional<hs_platform_info_t> CurrentPlatform() noexcept;

// Looks databases up by their full description. Holds views of its entries, which must outlive it.
class PrecompiledDatabases {
public:
    explicit PrecompiledDatabases(std::span<const PrecompiledDatabase> entries) noexcept : entries_(entries) {}
    // Over BuiltInDatabaseEntries().
    static const PrecompiledDatabases& BuiltIn() noexcept;
    // None at all: every database is compiled.
    static const PrecompiledDatabases& None() noexcept;

    // The database of exactly this description; null when there is none or its bytes do not load
    // (damaged, or written by another Hyperscan), so that the caller compiles it instead.
    HyperscanDatabasePtr Load(std::string_view description) const;
    std::size_t Size() const noexcept { return entries_.size(); }

private:
    std::span<const PrecompiledDatabase> entries_;
};

// Told about every database a builder compiles (not those it loads), with its description. The
// build step that writes the built-in databases records them this way. Set it while no builder
// runs; null stops it.
using CompiledDatabaseObserver = void (*)(std::string_view description, const hs_database_t& database);
void SetCompiledDatabaseObserver(CompiledDatabaseObserver observer) noexcept;
// What a builder calls after each compile.
void NotifyCompiled(std::string_view description, const hs_database_t& database);

}  // namespace qarvo3
