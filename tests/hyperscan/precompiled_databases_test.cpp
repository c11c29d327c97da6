// Databases and widths taken from a precompiled set: only for exactly what they were made from,
// and never when their bytes do not load.
#include "hyperscan/precompiled_databases.h"

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hyperscan/hyperscan.h"
#include "support/bytes.h"
#include "support/scanned_ids.h"

namespace qarvo3 {
namespace {

using testing::AsData;

// SINGLEMATCH is the default flag, so an id is reported at most once per scan however often its
// expression matches. Fields not set here keep the defaults of HyperscanPattern, which is what
// lets OneFieldChanged alter a single one.
HyperscanPattern Pattern(std::string expression, std::uint32_t id, std::uint32_t flags = HS_FLAG_SINGLEMATCH) {
    HyperscanPattern pattern;
    pattern.expression = std::move(expression);
    pattern.id = id;
    pattern.flags = flags;
    return pattern;
}

// The vector is taken by value and emptied by the moves; callers that pass kBase hand over a copy,
// so the constant stays usable for the next case.
HyperscanBuilder BuilderOf(std::vector<HyperscanPattern> patterns) {
    HyperscanBuilder builder;
    for (HyperscanPattern& p : patterns) builder.AddPattern(std::move(p));
    return builder;
}

// Throws where CurrentPlatform has no answer, so no test goes on to compare descriptions made for
// an unknown processor.
hs_platform_info_t Platform() {
    const std::optional<hs_platform_info_t> platform = CurrentPlatform();
    if (!platform) throw std::runtime_error("no platform");
    return *platform;
}

// As the builder describes its patterns: each pattern's extension is made from its fields.
std::string Describe(const std::vector<HyperscanPattern>& patterns, const hs_platform_info_t& platform = Platform(),
                     unsigned int mode = HS_MODE_BLOCK) {
    // Extensions run parallel to the patterns: the one at index i belongs to pattern i, so both
    // lists must have the same length and order.
    std::vector<hs_expr_ext> extensions;
    for (const HyperscanPattern& p : patterns) extensions.push_back(MakeExtension(p));
    return DescribeDatabase(patterns, extensions, mode, platform);
}

// Hyperscan allocates the buffer, with malloc unless another allocator is set, hence the free
// after copying. The length is passed on explicitly because serialized bytes can contain zeros.
std::string Serialize(const hs_database_t& database) {
    char* bytes = nullptr;
    std::size_t length = 0;
    if (hs_serialize_database(&database, &bytes, &length) != HS_SUCCESS) throw std::runtime_error("serialize");
    std::string copy(bytes, length);
    std::free(bytes);
    return copy;
}

// With None() there is nothing to load, so Build has to compile; the result is the reference for
// tests that compare or plant bytes.
std::string SerializedCompile(std::vector<HyperscanPattern> patterns) {
    HyperscanBuilder builder = BuilderOf(std::move(patterns));
    builder.Build(PrecompiledDatabases::None());
    return Serialize(*builder.GetDatabase());
}

std::set<std::uint32_t> MatchIds(const HyperscanDatabasePtr& database, std::string_view payload) {
    HyperscanScratchPtr scratch;
    return testing::ScannedIds(HyperscanScanner(database, nullptr), scratch, payload);
}

// Records what the builders work out while it lives.
class WorkedOut {
public:
    // The list is static and outlives each guard, so it is cleared on entry. Keep one guard alive
    // at a time: a second would wipe what the first has recorded.
    WorkedOut() {
        seen().clear();
        // Captures nothing, since seen() is static. Only the description is kept, copied into a
        // string because the view need not stay valid after the call.
        SetPrecompileObserver([](std::string_view description, std::string_view) {
            seen().emplace_back(description);
        });
    }
    ~WorkedOut() { SetPrecompileObserver(nullptr); }
    WorkedOut(const WorkedOut&) = delete;
    WorkedOut& operator=(const WorkedOut&) = delete;
    const std::vector<std::string>& Descriptions() const { return seen(); }

private:
    static std::vector<std::string>& seen() {
        static std::vector<std::string> descriptions;
        return descriptions;
    }
};

// The payload "SSH-8" satisfies both: 9 needs the four leading characters, 13 needs \x38, the
// digit 8, as its fifth byte. Id 99 of kMarker does not occur here, so finding 99 proves that a
// database came from the planted entry.
const std::vector<HyperscanPattern> kBase = {Pattern("^SSH-", 9), Pattern("^(?s).{4}\\x38", 13)};
const std::vector<HyperscanPattern> kMarker = {Pattern("marker", 99)};

// One field changed at a time, for every field that reaches the compiler.
std::vector<std::pair<std::string, std::vector<HyperscanPattern>>> OneFieldChanged() {
    std::vector<std::pair<std::string, std::vector<HyperscanPattern>>> cases;
    const auto change = [&](std::string name, const std::function<void(std::vector<HyperscanPattern>&)>& edit) {
        // Each case starts from a fresh copy of kBase, so edits do not pile up and each case
        // differs from the base by its own edit alone.
        std::vector<HyperscanPattern> patterns = kBase;
        edit(patterns);
        cases.emplace_back(std::move(name), std::move(patterns));
    };
    // Same length as "^SSH-", so only the content of the expression can make the description
    // differ; the next case changes the length as well.
    change("expression byte", [](auto& p) { p[0].expression = "^SSH_"; });
    change("expression longer", [](auto& p) { p[0].expression += "2"; });
    change("id", [](auto& p) { p[1].id = 14; });
    change("flag", [](auto& p) { p[0].flags |= HS_FLAG_CASELESS; });
    change("min_offset", [](auto& p) { p[1].min_offset = 1; });
    change("max_offset", [](auto& p) { p[1].max_offset = 40; });
    change("min_length", [](auto& p) { p[1].min_length = 5; });
    change("edit_distance", [](auto& p) { p[0].edit_distance = 1; });
    change("hamming_distance", [](auto& p) { p[0].hamming_distance = 1; });
    // The same two patterns in another order count as a different database.
    change("order", [](auto& p) { std::swap(p[0], p[1]); });
    change("one pattern more", [](auto& p) { p.push_back(Pattern("^x", 2)); });
    change("one pattern less", [](auto& p) { p.pop_back(); });
    // The expression's length is part of the text: no expression runs into the next field.
    change("fields moved", [](auto& p) { p[0].expression += " flags 8"; });
    return cases;
}

TEST(DescribeDatabaseTest, EveryFieldThatReachesTheCompilerChangesTheText) {
    const std::string base = Describe(kBase);
    // Describing the same input twice must give the same text, or no stored description could ever
    // be found again.
    EXPECT_EQ(base, Describe(kBase));
    // All variants go into one set that starts with the base, so each must differ from every
    // earlier variant too, not just from kBase.
    std::set<std::string> seen{base};
    for (const auto& [name, patterns] : OneFieldChanged())
        EXPECT_TRUE(seen.insert(Describe(patterns)).second) << name;

    hs_platform_info_t other = Platform();
    // Toggling the bit gives a different feature set whether or not this processor has the
    // feature; setting it could change nothing.
    other.cpu_features ^= HS_CPU_FEATURES_AVX512;
    EXPECT_TRUE(seen.insert(Describe(kBase, other)).second) << "processor features";
    other = Platform();
    other.tune += 1;
    EXPECT_TRUE(seen.insert(Describe(kBase, other)).second) << "tune";
    EXPECT_TRUE(seen.insert(Describe(kBase, Platform(), HS_MODE_STREAM)).second) << "mode";
}

// Telling the two apart: the entry for kBase holds the marker's database.
class PrecompiledBuildTest : public ::testing::Test {
protected:
    std::set<std::uint32_t> BuildAndMatch(std::vector<HyperscanPattern> patterns, std::string_view payload) {
        HyperscanBuilder builder = BuilderOf(std::move(patterns));
        builder.Build(precompiled_);
        return MatchIds(builder.GetDatabase(), payload);
    }

    // Declaration order matters: entries_ is initialised from the two strings and precompiled_
    // from entries_. Tests below rewrite entries_[0] after precompiled_ was made and rely on Build
    // seeing the change, so entries_ must not be replaced by a copy.
    const std::string description_ = Describe(kBase);
    const std::string marker_bytes_ = SerializedCompile(kMarker);
    std::vector<PrecompiledDatabase> entries_{{description_, marker_bytes_}};
    PrecompiledDatabases precompiled_{entries_};
};

TEST_F(PrecompiledBuildTest, ExactDescriptionIsLoadedAndNotCompiled) {
    // The fixture has already compiled the marker by now, so that compile is not recorded here.
    const WorkedOut worked_out;
    // Compiling kBase would find nothing in this payload: it does not start with "SSH-", and its
    // fifth byte is 'e', not '8'. Only the loaded marker database can give 99.
    EXPECT_EQ((std::set<std::uint32_t>{99}), BuildAndMatch(kBase, "marker SSH-"));
    EXPECT_TRUE(worked_out.Descriptions().empty());
}

TEST_F(PrecompiledBuildTest, AnyOtherDescriptionIsCompiled) {
    for (const auto& [name, patterns] : OneFieldChanged()) {
        // Made anew for each case, so the list checked below holds this build alone: exactly one
        // description, equal to the text Describe gives.
        const WorkedOut worked_out;
        EXPECT_FALSE(BuildAndMatch(patterns, "marker").contains(99)) << name;
        EXPECT_EQ(std::vector<std::string>{Describe(patterns)}, worked_out.Descriptions()) << name;
    }
}

TEST_F(PrecompiledBuildTest, EntryOfAnotherProcessorIsNotTaken) {
    hs_platform_info_t other = Platform();
    other.cpu_features ^= HS_CPU_FEATURES_AVX2;
    const std::string for_other = Describe(kBase, other);
    entries_[0].description = for_other;
    // Compiled from kBase, only 9 matches, because the fifth byte is '2' and 13 wants '8'. Had the
    // entry been taken, the answer would be 99.
    EXPECT_EQ((std::set<std::uint32_t>{9}), BuildAndMatch(kBase, "SSH-2.0 marker"));
}

TEST_F(PrecompiledBuildTest, BytesThatDoNotLoadAreCompiledInstead) {
    std::vector<std::pair<std::string, std::string>> damaged = {
        {"empty", ""},
        {"cut short", marker_bytes_.substr(0, marker_bytes_.size() - 1)},
        {"not a database", std::string(marker_bytes_.size(), 'x')},
    };
    // Flips the first byte, one near the start and one in the middle. XOR with a nonzero value is
    // certain to change the byte.
    for (std::size_t at : {std::size_t{0}, std::size_t{8}, marker_bytes_.size() / 2}) {
        std::string flipped = marker_bytes_;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x5a);
        damaged.emplace_back("byte " + std::to_string(at) + " flipped", std::move(flipped));
    }
    for (const auto& [name, bytes] : damaged) {
        // The description still matches, so the entry is found and only its bytes can make the
        // load fail. One recorded description then shows a single compile as the fallback.
        entries_[0].bytes = bytes;
        const WorkedOut worked_out;
        EXPECT_EQ((std::set<std::uint32_t>{9, 13}), BuildAndMatch(kBase, "SSH-\x38")) << name;
        EXPECT_EQ(1u, worked_out.Descriptions().size()) << name;
    }
}

// What is built into the library loads here and is what compiling gives: the build wrote it on
// this machine. (On another processor its descriptions would not match and nothing would load.)
TEST(BuiltInDatabasesTest, EveryBuiltInDatabaseLoads) {
    const std::string header = Describe({});  // version, mode and this processor
    std::size_t databases = 0;
    for (const PrecompiledDatabase& entry : BuiltInDatabaseEntries()) {
        if (!entry.description.starts_with(header)) continue;  // a width, or another processor
        ++databases;
        EXPECT_NE(nullptr, PrecompiledDatabases::BuiltIn().Load(entry.description)) << entry.description;
    }
    // An empty list is a build without the feature and skips; a list with nothing for this
    // processor is a failure.
    if (BuiltInDatabaseEntries().empty()) GTEST_SKIP() << "built without built-in databases";
    EXPECT_GT(databases, 0u) << "no built-in database is for this processor";
}

TEST(BuiltInDatabasesTest, LoadedDatabaseIsTheOneCompilingGives) {
    const std::vector<HyperscanPattern> patterns = {Pattern("^(?s)[\\xC0-\\xCF].{19}", 11),
                                                    Pattern("^(?i)(\\x2bOK|\\x2dERR)(\\r|\\s)", 6)};
    const std::string compiled = SerializedCompile(patterns);
    const std::string description = Describe(patterns);
    const PrecompiledDatabase entry{description, compiled};
    HyperscanBuilder builder = BuilderOf(patterns);
    // The span covers the one local entry, which has to outlive the call.
    builder.Build(PrecompiledDatabases({&entry, 1}));
    EXPECT_EQ(compiled, Serialize(*builder.GetDatabase()));
    // Without repeatable compiling, the byte comparisons in this test would prove nothing.
    EXPECT_EQ(compiled, SerializedCompile(patterns)) << "compiling the same patterns again gives the same bytes";

    // Compiling for no platform targets the platform the description names.
    hs_database_t* raw = nullptr;
    hs_compile_error_t* error = nullptr;
    const hs_platform_info_t platform = Platform();
    // hs_compile takes no id and reports matches as id 0, which is why the builder's side of the
    // comparison uses id 0.
    ASSERT_EQ(HS_SUCCESS, hs_compile("^(?s)[\\xC0-\\xCF].{19}", HS_FLAG_SINGLEMATCH, HS_MODE_BLOCK, &platform, &raw,
                                     &error));
    const HyperscanDatabasePtr explicit_platform(raw, HyperscanDatabaseDeleter{});
    EXPECT_EQ(SerializedCompile({Pattern("^(?s)[\\xC0-\\xCF].{19}", 0)}), Serialize(*explicit_platform));
}

TEST(PrecompiledWidthTest, KnownAnswerIsUsedAndAnythingElseIsAskedFor) {
    const HyperscanPattern bounded = Pattern("^ab$", 1, 0);
    // The pattern sets no extended parameters, so an empty extension describes it.
    const std::string description = DescribeWidth(bounded, hs_expr_ext{});
    EXPECT_FALSE(HasUnboundedWidth(bounded, PrecompiledDatabases::None()));
    {
        const PrecompiledDatabase entry{description, kUnboundedWidth};  // a marker: the truth is "bounded"
        EXPECT_TRUE(HasUnboundedWidth(bounded, PrecompiledDatabases({&entry, 1})));
    }
    {
        // An answer that is not one of the known words is ignored: the width is worked out again,
        // which the observer sees as one description, and comes out bounded.
        const PrecompiledDatabase entry{description, "maybe"};
        const WorkedOut worked_out;
        EXPECT_FALSE(HasUnboundedWidth(bounded, PrecompiledDatabases({&entry, 1})));
        EXPECT_EQ(std::vector<std::string>{description}, worked_out.Descriptions());
    }
    // A different expression gives a different description, so the planted "unbounded" does not
    // apply and the true answer, bounded, is returned.
    HyperscanPattern other = bounded;
    other.expression = "^ab";
    const PrecompiledDatabase entry{description, kUnboundedWidth};
    EXPECT_FALSE(HasUnboundedWidth(other, PrecompiledDatabases({&entry, 1})));
}

}  // namespace
}  // namespace qarvo3
