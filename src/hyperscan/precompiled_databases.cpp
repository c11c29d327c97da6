#include "hyperscan/precompiled_databases.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

namespace qarvo3 {
namespace {

std::atomic<CompiledDatabaseObserver> compiled_observer{nullptr};

// Length first, so that no expression can run into the next field.
void AppendExpression(std::string& out, const std::string& expression) {
    fmt::format_to(std::back_inserter(out), " expression {}:", expression.size());
    out += expression;
    out += '\n';
}

}  // namespace

std::string DescribeDatabase(std::span<const HyperscanPattern> patterns, std::span<const hs_expr_ext> extensions,
                             unsigned int mode, const hs_platform_info_t& platform) {
    std::string out = fmt::format("hyperscan {}\nmode {}\nplatform tune {} features {} reserved {} {}\n",
                                  hs_version(), mode, platform.tune, platform.cpu_features, platform.reserved1,
                                  platform.reserved2);
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const HyperscanPattern& pattern = patterns[i];
        const hs_expr_ext ext = i < extensions.size() ? extensions[i] : hs_expr_ext{};
        fmt::format_to(std::back_inserter(out),
                       "pattern id {} flags {} ext {} min_offset {} max_offset {} min_length {} edit {} hamming {}",
                       pattern.id, pattern.flags, ext.flags, ext.min_offset, ext.max_offset, ext.min_length,
                       ext.edit_distance, ext.hamming_distance);
        AppendExpression(out, pattern.expression);
    }
    return out;
}

std::optional<hs_platform_info_t> CurrentPlatform() noexcept {
    hs_platform_info_t platform{};
    if (hs_populate_platform(&platform) != HS_SUCCESS) return std::nullopt;
    return platform;
}

const PrecompiledDatabases& PrecompiledDatabases::BuiltIn() noexcept {
    static const PrecompiledDatabases built_in(BuiltInDatabaseEntries());
    return built_in;
}

const PrecompiledDatabases& PrecompiledDatabases::None() noexcept {
    static const PrecompiledDatabases none({});
    return none;
}

HyperscanDatabasePtr PrecompiledDatabases::Load(std::string_view description) const {
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const PrecompiledDatabase& entry) { return entry.description == description; });
    if (found == entries_.end()) return nullptr;
    // Hyperscan checks the bytes' version, length and checksum; any refusal means: compile.
    hs_database_t* raw = nullptr;
    if (hs_deserialize_database(found->bytes.data(), found->bytes.size(), &raw) != HS_SUCCESS) {
        hs_free_database(raw);  // null on failure; freed in case the library left one
        return nullptr;
    }
    return HyperscanDatabasePtr(raw, HyperscanDatabaseDeleter{});
}

void SetCompiledDatabaseObserver(CompiledDatabaseObserver observer) noexcept {
    compiled_observer.store(observer, std::memory_order_relaxed);
}

void NotifyCompiled(std::string_view description, const hs_database_t& database) {
    if (const CompiledDatabaseObserver observer = compiled_observer.load(std::memory_order_relaxed))
        observer(description, database);
}

}  // namespace qarvo3
