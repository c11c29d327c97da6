/*
 * Keeps finished Hyperscan results under a text that spells out their inputs, and finds them again
 * by comparing that text exactly. A lookup that misses, or bytes Hyperscan refuses, yields
 * nothing, and the caller works the result out itself. A newly worked-out result can be handed to
 * one observer under the same text, so that it can be stored and found later.
 */
#include "hyperscan/precompiled_databases.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

namespace qarvo3 {
namespace {

// Null means nobody listens. Relaxed order is enough because no other data is published through
// the pointer.
std::atomic<PrecompileObserver> precompile_observer{nullptr};

// Length first, so that no expression can run into the next field.
void AppendPattern(std::string& out, const HyperscanPattern& pattern, const hs_expr_ext& ext) {
    // Id 7 with the expression ab ends in "expression 2:ab". Stored descriptions are compared byte
    // for byte, so any change to this wording makes existing ones miss.
    fmt::format_to(std::back_inserter(out),
                   "pattern id {} flags {} ext {} min_offset {} max_offset {} min_length {} edit {} hamming {} "
                   "expression {}:",
                   pattern.id, pattern.flags, ext.flags, ext.min_offset, ext.max_offset, ext.min_length,
                   ext.edit_distance, ext.hamming_distance, pattern.expression.size());
    out += pattern.expression;
    out += '\n';
}

}  // namespace

std::string DescribeDatabase(std::span<const HyperscanPattern> patterns, std::span<const hs_expr_ext> extensions,
                             unsigned int mode, const hs_platform_info_t& platform) {
    std::string out = fmt::format("hyperscan {}\ndatabase mode {}\nplatform tune {} features {} reserved {} {}\n",
                                  hs_version(), mode, platform.tune, platform.cpu_features, platform.reserved1,
                                  platform.reserved2);
    // A pattern without a record of its own is described with an all-zero one.
    for (std::size_t i = 0; i < patterns.size(); ++i)
        AppendPattern(out, patterns[i], i < extensions.size() ? extensions[i] : hs_expr_ext{});
    return out;
}

std::string DescribeWidth(const HyperscanPattern& pattern, const hs_expr_ext& extension) {
    // The word width keeps this text apart from a database description of the same pattern.
    std::string out = fmt::format("hyperscan {}\nwidth\n", hs_version());
    AppendPattern(out, pattern, extension);
    return out;
}

std::optional<hs_platform_info_t> CurrentPlatform() noexcept {
    hs_platform_info_t platform{};
    if (hs_populate_platform(&platform) != HS_SUCCESS) return std::nullopt;
    return platform;
}

const PrecompiledDatabases& PrecompiledDatabases::BuiltIn() noexcept {
    // Built on first use, and once even when several threads arrive together.
    static const PrecompiledDatabases built_in(BuiltInDatabaseEntries());
    return built_in;
}

const PrecompiledDatabases& PrecompiledDatabases::None() noexcept {
    static const PrecompiledDatabases none({});
    return none;
}

std::optional<std::string_view> PrecompiledDatabases::Find(std::string_view description) const noexcept {
    // A linear search; of equal descriptions the first wins. The returned view points at the
    // entry's own storage.
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const PrecompiledDatabase& entry) { return entry.description == description; });
    if (found == entries_.end()) return std::nullopt;
    return found->bytes;
}

HyperscanDatabasePtr PrecompiledDatabases::Load(std::string_view description) const {
    const std::optional<std::string_view> bytes = Find(description);
    if (!bytes) return nullptr;
    // Hyperscan checks the bytes' version, length and checksum; any refusal means: compile.
    hs_database_t* raw = nullptr;
    if (hs_deserialize_database(bytes->data(), bytes->size(), &raw) != HS_SUCCESS) {
        hs_free_database(raw);  // null on failure; freed in case the library left one
        return nullptr;
    }
    // Deserializing made a separate database, so it does not depend on the stored bytes.
    return HyperscanDatabasePtr(raw, HyperscanDatabaseDeleter{});
}

void SetPrecompileObserver(PrecompileObserver observer) noexcept {
    precompile_observer.store(observer, std::memory_order_relaxed);
}

void NotifyWorkedOut(std::string_view description, std::string_view bytes) {
    // Read once, so the pointer tested is the pointer called even if the observer is cleared
    // meanwhile.
    if (const PrecompileObserver observer = precompile_observer.load(std::memory_order_relaxed))
        observer(description, bytes);
}

void NotifyCompiled(std::string_view description, const hs_database_t& database) {
    if (precompile_observer.load(std::memory_order_relaxed) == nullptr) return;  // nobody to serialize for
    char* bytes = nullptr;
    std::size_t length = 0;
    if (hs_serialize_database(&database, &bytes, &length) != HS_SUCCESS)
        throw BuilderException("Unable to serialize a hyperscan database.");
    const std::string copy(bytes, length);
    std::free(bytes);  // allocated by Hyperscan's default allocator, which is malloc
    // The view is good for this call alone; an observer that keeps the bytes has to copy them.
    NotifyWorkedOut(description, copy);
}

}  // namespace qarvo3
