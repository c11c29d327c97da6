#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <hs/hs.h>

#include "hyperscan/hyperscan.h"

namespace qarvo3 {

// One result worked out when the library was built, under the full description of what it was
// worked out from: a database as hs_serialize_database wrote it, or whether an expression's
// matches have a length bound ("bounded" or "unbounded").
struct PrecompiledDatabase {
    std::string_view description;
    std::string_view bytes;
};

// The results built into the library (none when it was built without them). Defined by a source
// file the build generates.
std::span<const PrecompiledDatabase> BuiltInDatabaseEntries() noexcept;

// Everything that decides what Hyperscan compiles, in one text: the Hyperscan version, the mode,
// the target platform and, in order, every pattern's id, flags, extended parameters (one record
// per pattern) and expression. Equal texts compile to the same database.
std::string DescribeDatabase(std::span<const HyperscanPattern> patterns, std::span<const hs_expr_ext> extensions,
                             unsigned int mode, const hs_platform_info_t& platform);
// The same for the width Hyperscan reports for one expression (it does not depend on the platform).
std::string DescribeWidth(const HyperscanPattern& pattern, const hs_expr_ext& extension);
inline constexpr std::string_view kBoundedWidth = "bounded";
inline constexpr std::string_view kUnboundedWidth = "unbounded";

// The platform Hyperscan targets when it is given none: the processor this runs on; empty when
// Hyperscan cannot tell.
std::optional<hs_platform_info_t> CurrentPlatform() noexcept;

// Looks results up by their full description. Holds views of its entries, which must outlive it.
class PrecompiledDatabases {
public:
    explicit PrecompiledDatabases(std::span<const PrecompiledDatabase> entries) noexcept : entries_(entries) {}
    // Over BuiltInDatabaseEntries().
    static const PrecompiledDatabases& BuiltIn() noexcept;
    // None at all: everything is worked out when needed.
    static const PrecompiledDatabases& None() noexcept;

    // The bytes kept under exactly this description, if any.
    std::optional<std::string_view> Find(std::string_view description) const noexcept;
    // The database of exactly this description; null when there is none or its bytes do not load
    // (damaged, or written by another Hyperscan), so that the caller compiles it instead.
    HyperscanDatabasePtr Load(std::string_view description) const;
    std::size_t Size() const noexcept { return entries_.size(); }

private:
    std::span<const PrecompiledDatabase> entries_;
};

// Told about every result worked out instead of found (databases serialized), with its
// description. The build step that writes the built-in results records them this way. Set it
// while no builder runs; null stops it.
using PrecompileObserver = void (*)(std::string_view description, std::string_view bytes);
void SetPrecompileObserver(PrecompileObserver observer) noexcept;
// What a builder calls after working a result out; serializes a database only when observed.
void NotifyWorkedOut(std::string_view description, std::string_view bytes);
void NotifyCompiled(std::string_view description, const hs_database_t& database);

}  // namespace qarvo3
