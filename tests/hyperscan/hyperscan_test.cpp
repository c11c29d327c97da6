/*
 * Follows patterns from the builder to the matches they report. The builder collects patterns
 * under unique ids, Build compiles them into one database, and a scanner runs a payload through
 * that database, calling a handler with the id of each match. Scanning also needs a scratch,
 * allocated for the database beforehand and not shared by scans that run at the same time. The two
 * stages fail differently: building and allocating throw BuilderException, while Scan returns
 * Result::Failed and writes to the logger.
 */
#include "hyperscan/hyperscan.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hyperscan/precompiled_databases.h"
#include "support/bytes.h"
#include "support/capturing_logger.h"
#include "support/scanned_ids.h"

namespace qarvo3 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::AsData;

HyperscanPattern Pattern(std::string expression, std::uint32_t id) {
    HyperscanPattern pattern;
    pattern.expression = std::move(expression);
    pattern.id = id;
    return pattern;
}

// Fits HasUnboundedWidth to the one-argument form that Extract takes, with no precompiled
// databases to draw on.
bool Unbounded(const HyperscanPattern& pattern) { return HasUnboundedWidth(pattern, PrecompiledDatabases::None()); }

// The database outlives the builder, which ends with this function, because the returned pointer
// shares or takes over its ownership. An empty list gives a null pointer.
HyperscanDatabasePtr Compile(std::vector<HyperscanPattern> patterns) {
    HyperscanBuilder builder;
    for (HyperscanPattern& p : patterns) builder.AddPattern(std::move(p));
    builder.Build();
    return builder.GetDatabase();
}

// A scanner with its own scratch, collecting every id the scan reports.
class ScanFixture : public ::testing::Test {
protected:
    // The result is a set, so repeated matches of an id count once and their order is lost; tests
    // that care about either pass a handler of their own.
    std::set<std::uint32_t> MatchIds(const HyperscanDatabasePtr& database, std::string_view text) {
        return testing::ScannedIds(HyperscanScanner(database, logger_), scratch_, text);
    }

    std::shared_ptr<testing::CapturingLogger> logger_ = std::make_shared<testing::CapturingLogger>();
    // Null at the start of each test, since GoogleTest makes a new fixture object for each one.
    HyperscanScratchPtr scratch_;
};

// --- Pattern sets ----------------------------------------------------------------------------

struct SetCase {
    std::string_view name;
    std::vector<std::pair<std::string, std::uint32_t>> patterns;
    std::string_view payload;
    std::set<std::uint32_t> expected;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

// ScanFixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in Test a second time.
class PatternSetTest : public ScanFixture, public ::testing::WithParamInterface<SetCase> {};

TEST_P(PatternSetTest, ReportsTheIdsOfMatchingExpressions) {
    const SetCase& c = GetParam();
    std::vector<HyperscanPattern> patterns;
    for (const auto& [expression, id] : c.patterns) patterns.push_back(Pattern(expression, id));
    EXPECT_EQ(c.expected, MatchIds(Compile(std::move(patterns)), c.payload));
}

// The doubled backslashes leave escapes such as \x16 and \d for the pattern compiler, while single
// ones in the payloads become bytes here. HighIds takes both ends of the 32-bit range, so neither
// 0 nor 0xFFFFFFFF can be set aside as a marker for "no id".
const SetCase kSetCases[] = {
    {"LiteralsOnlyMatchingOnesReported", {{"GET ", 10}, {"POST ", 11}, {"HEAD ", 12}}, "POST /x HTTP/1.1", {11}},
    {"LiteralsSeveralInOnePayload", {{"abc", 1}, {"def", 2}, {"xyz", 3}}, "--def--abc--", {1, 2}},
    {"NoMatchGivesNoId", {{"abc", 1}}, "ABD", {}},
    {"AnchoredRegex", {{"^\\x16\\x03[\\x00-\\x04]", 7}}, "\x16\x03\x01rest", {7}},
    {"AnchoredRegexNotAtStart", {{"^SSH-", 8}}, "xSSH-2.0", {}},
    {"InlineCaselessFlag", {{"(?i)user-agent:", 5}}, "USER-AGENT: x", {5}},
    {"RegexAlternativesAndClasses", {{"(USER|PASS) [a-z]+\\r\\n", 3}, {"^\\d{3} ", 4}}, "220 ok USER bob\r\n", {3, 4}},
    {"HighIds", {{"a", 0xFFFFFFFFu}, {"b", 0}}, "ab", {0xFFFFFFFFu, 0}},
};

INSTANTIATE_TEST_SUITE_P(Hyperscan, PatternSetTest, ::testing::ValuesIn(kSetCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Extended parameters -----------------------------------------------------------------------

struct ExtensionCase {
    std::string_view name;
    HyperscanPattern pattern;
    std::string_view payload;
    bool matches;
};

void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

// Takes a plain function pointer, to which a lambda without captures converts, so each table row
// can set its one field in place. The id 42 is the one the test expects back.
HyperscanPattern WithExtension(std::string expression, void (*set)(HyperscanPattern&)) {
    HyperscanPattern p = Pattern(std::move(expression), 42);
    set(p);
    return p;
}

class ExtendedParameterTest : public ScanFixture, public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(ExtendedParameterTest, NonZeroFieldsConstrainTheMatch) {
    const ExtensionCase& c = GetParam();
    // The parameter is const and shared with the table, so the test gives away a copy.
    HyperscanPattern pattern = c.pattern;
    const std::set<std::uint32_t> expected = c.matches ? std::set<std::uint32_t>{42} : std::set<std::uint32_t>{};
    EXPECT_EQ(expected, MatchIds(Compile({std::move(pattern)}), c.payload));
}

// Offsets are those of the end of a match: "abc" in "xxxabc" ends at 6, so a minimum of 6 is met
// and 7 is not, and a maximum of 5 shuts it out. "axxb" is 4 bytes long, which decides the length
// cases the same way. "helo" is one deletion away from "hello"; Hamming distance counts replaced
// characters only, so it accepts "hallo" but not "helo".
const ExtensionCase kExtensionCases[] = {
    {"MinOffsetReached", WithExtension("abc", [](HyperscanPattern& p) { p.min_offset = 6; }), "xxxabc", true},
    {"MinOffsetNotReached", WithExtension("abc", [](HyperscanPattern& p) { p.min_offset = 7; }), "xxxabc", false},
    {"MaxOffsetKept", WithExtension("abc", [](HyperscanPattern& p) { p.max_offset = 3; }), "abcxxx", true},
    {"MaxOffsetExceeded", WithExtension("abc", [](HyperscanPattern& p) { p.max_offset = 5; }), "xxxabc", false},
    {"MinLengthReached", WithExtension("a.*b", [](HyperscanPattern& p) { p.min_length = 4; }), "axxb", true},
    {"MinLengthNotReached", WithExtension("a.*b", [](HyperscanPattern& p) { p.min_length = 5; }), "axxb", false},
    {"EditDistanceAllowsOneEdit", WithExtension("hello", [](HyperscanPattern& p) { p.edit_distance = 1; }),
     "--helo--", true},
    {"EditDistanceTooSmall", WithExtension("hello", [](HyperscanPattern& p) { p.edit_distance = 1; }), "--hxyo--",
     false},
    {"HammingDistanceAllowsSubstitution",
     WithExtension("hello", [](HyperscanPattern& p) { p.hamming_distance = 1; }), "--hallo--", true},
    {"HammingDistanceRefusesDeletion", WithExtension("hello", [](HyperscanPattern& p) { p.hamming_distance = 1; }),
     "--helo--", false},
    {"ZeroFieldsAreUnused", WithExtension("abc", [](HyperscanPattern&) {}), "abc", true},
};

INSTANTIATE_TEST_SUITE_P(Hyperscan, ExtendedParameterTest, ::testing::ValuesIn(kExtensionCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Builder -----------------------------------------------------------------------------------

TEST(HyperscanBuilderTest, BuildWithoutPatternsLeavesItEmpty) {
    HyperscanBuilder builder;
    EXPECT_TRUE(builder.IsEmpty());
    // Having nothing to compile is not an error: no exception, and no database either.
    EXPECT_NO_THROW(builder.Build());
    EXPECT_TRUE(builder.IsEmpty());
    EXPECT_EQ(nullptr, builder.GetDatabase());
}

TEST_F(ScanFixture, DuplicateIdIsRefusedAndTheFirstPatternStays) {
    HyperscanBuilder builder;
    builder.AddPattern(Pattern("first", 7));
    try {
        builder.AddPattern(Pattern("second", 7));
        // Reached only if nothing was thrown; without it a missing exception would let the test
        // pass.
        FAIL() << "no exception";
    } catch (const BuilderException& e) {
        EXPECT_STREQ("Unable to append hyperscan pattern: Pattern with id 7 has already added.", e.what());
    }
    // The builder is as before the refused call: another pattern still compiles beside the first.
    builder.AddPattern(Pattern("third", 8));
    builder.Build();
    // This alone does not show which expression id 7 stands for, as the payload has both "first"
    // and "second"; the next check, on "second" by itself, does.
    EXPECT_EQ((std::set<std::uint32_t>{7, 8}), MatchIds(builder.GetDatabase(), "first second third"));
    EXPECT_EQ((std::set<std::uint32_t>{}), MatchIds(builder.GetDatabase(), "second"));
}

TEST_F(ScanFixture, AddPatternsAppendsInOrderAndEmptiesTheInput) {
    HyperscanBuilder builder;
    std::vector<HyperscanPattern> patterns;
    patterns.push_back(Pattern("one", 1));
    patterns.push_back(Pattern("two", 2));
    builder.AddPatterns(std::move(patterns));
    // Reading the vector after the move is intended: std::move is just a cast, so it is
    // AddPatterns that must have emptied it.
    EXPECT_THAT(patterns, IsEmpty());
    builder.Build();
    EXPECT_EQ((std::set<std::uint32_t>{1, 2}), MatchIds(builder.GetDatabase(), "one two"));
}

// Extract splits one builder in two: each keeps its patterns' ids and extended parameters, and a
// duplicate id is still refused by the builder it stays in.
TEST_F(ScanFixture, ExtractMovesTheSelectedPatternsWithTheirParameters) {
    HyperscanBuilder builder;
    builder.AddPattern(Pattern("^a.{2,}", 1));
    HyperscanPattern bounded = Pattern("b", 2);
    bounded.min_offset = 3;  // "b" at offset 3 or later
    builder.AddPattern(std::move(bounded));
    builder.AddPattern(Pattern("c+", 3));
    // "^a.{2,}" and "c+" have no longest match and move to the new builder; "b" is one byte long
    // and stays. Hence the counts 1 and 2.
    HyperscanBuilder unbounded = builder.Extract(Unbounded);
    EXPECT_EQ(1u, builder.PatternCount());
    EXPECT_EQ(2u, unbounded.PatternCount());
    EXPECT_THROW(builder.AddPattern(Pattern("d", 2)), BuilderException);
    builder.Build();
    unbounded.Build();
    // The "b" of "xxxb" ends at offset 4, past the minimum of 3. The payload has a "c" too, but id
    // 3 has left this builder.
    EXPECT_EQ((std::set<std::uint32_t>{2}), MatchIds(builder.GetDatabase(), "xxxb abc"));
    // Here "b" ends at offset 1, so a match would mean that min_offset was lost in the split.
    EXPECT_EQ((std::set<std::uint32_t>{}), MatchIds(builder.GetDatabase(), "bxx"));
    EXPECT_EQ((std::set<std::uint32_t>{1, 3}), MatchIds(unbounded.GetDatabase(), "abc"));
}

TEST(HyperscanPatternTest, UnboundedWidthIsAPatternWithoutALongestMatch) {
    // One endless branch is enough, as in "x|y.*", while a repeat with an upper bound stays
    // bounded: "(a|bc){1,4}" matches at most 8 bytes. An expression that does not compile counts
    // as bounded.
    const std::pair<const char*, bool> cases[] = {
        {"^a.{9,}", true},      {"a+", true},  {"x|y.*", true}, {"^a.{9}", false}, {"^ab$", false},
        {"(a|bc){1,4}", false}, {"(unclosed", false},  // the compile reports this one's error
    };
    for (const auto& [expression, unbounded] : cases)
        EXPECT_EQ(unbounded, Unbounded(Pattern(expression, 1))) << expression;
    HyperscanPattern capped = Pattern("a.*", 1);
    // No match may end after offset 40, so none can be longer than 40 bytes, whatever ".*" allows.
    capped.max_offset = 40;  // the extended parameters count too
    EXPECT_FALSE(Unbounded(capped));
}

TEST_F(ScanFixture, BadPatternNamesExpressionAndIdAndKeepsThePreviousDatabase) {
    HyperscanBuilder builder;
    builder.AddPattern(Pattern("good", 1));
    builder.Build();
    const HyperscanDatabasePtr before = builder.GetDatabase();
    ASSERT_NE(nullptr, before);

    // Patterns may be added after a build; the next Build compiles the old and the new ones
    // together.
    builder.AddPattern(Pattern("bad(", 99));
    try {
        builder.Build();
        FAIL() << "no exception";
    } catch (const BuilderException& e) {
        EXPECT_THAT(e.what(), StartsWith("Compile hyperscan database error (pattern: 'bad(' with ID '99'): "));
        // A fragment of the word, so the check does not hang on the exact wording of the library's
        // message.
        EXPECT_THAT(e.what(), HasSubstr("parenthes"));  // the compiler's own text follows
    }
    // The same pointer, not just an equal database: a new one takes its place only once the
    // compile has succeeded.
    EXPECT_EQ(before, builder.GetDatabase());
    EXPECT_FALSE(builder.IsEmpty());
    EXPECT_EQ((std::set<std::uint32_t>{1}), MatchIds(builder.GetDatabase(), "good"));
}

TEST(HyperscanBuilderTest, CompileErrorNamesTheFailingPatternOfTheSet) {
    HyperscanBuilder builder;
    builder.AddPattern(Pattern("fine", 1));
    HyperscanPattern unknown_flag = Pattern("abc", 2);
    // Two of the three patterns are bad, and the error names the first of them. Hyperscan reports
    // the failing expression by its index in the set, 1 here, which the builder has to turn back
    // into the pattern's own id, 2.
    unknown_flag.flags = 0x80000000u;
    builder.AddPattern(std::move(unknown_flag));
    builder.AddPattern(Pattern("[z-a]", 3));
    try {
        builder.Build();
        FAIL() << "no exception";
    } catch (const BuilderException& e) {
        EXPECT_EQ(std::string("Compile hyperscan database error (pattern: 'abc' with ID '2'): Unrecognised flag."),
                  e.what());
    }
    // Still empty although three patterns were added: no build has succeeded, so there is no
    // database.
    EXPECT_TRUE(builder.IsEmpty());
}

// --- Scanning ----------------------------------------------------------------------------------

TEST_F(ScanFixture, EmptyPayloadAndMissingDatabaseFailWithoutScanning) {
    int calls = 0;
    HyperscanScanner::Handler handler = [&](std::uint32_t) {
        ++calls;
        return 0;
    };
    HyperscanScanner with_database(Compile({Pattern("a", 1)}), logger_);
    // With a database and a scratch in place, the empty payload is the one reason left for the
    // scan to fail.
    with_database.AllocateScratch(scratch_);
    EXPECT_EQ(Result::Failed, with_database.Scan(net::Data{}, scratch_, handler));

    HyperscanScanner without_database(nullptr, logger_);
    EXPECT_EQ(Result::Failed, without_database.Scan(AsData("a"), scratch_, handler));

    EXPECT_EQ(0, calls);
    // Exactly two messages in this order: each refused scan logs one line that names its own
    // cause.
    EXPECT_THAT(logger_->Messages(), ElementsAre("Failed to scan data by hyperscan. Data is empty.",
                                                 "Failed to scan data by hyperscan. Database is empty."));
    EXPECT_TRUE(logger_->Has(4, "Failed to scan data by hyperscan. Data is empty."));
}

TEST_F(ScanFixture, HyperscanErrorIsLoggedAndFails) {
    const HyperscanDatabasePtr database = Compile({Pattern("a", 1)});
    HyperscanScanner scanner(database, logger_);
    HyperscanScanner::Handler handler = [](std::uint32_t) { return 0; };
    // Never allocated, so the call gets as far as hs_scan and is refused there with HS_INVALID,
    // past the scanner's own checks for data and database.
    HyperscanScratchPtr no_scratch;
    EXPECT_EQ(Result::Failed, scanner.Scan(AsData("a"), no_scratch, handler));
    // The message holds addresses, which differ from run to run, so the expected text is formatted
    // from the same pointers.
    EXPECT_TRUE(logger_->Has(4, fmt::format("hs_scan failed (hsError={}, databasePtr={}, scratchPtr={}).",
                                            HS_INVALID, fmt::ptr(database.get()), fmt::ptr(no_scratch.get()))));
}

TEST_F(ScanFixture, HandlerStoppingTheScanStillSucceeds) {
    HyperscanScanner scanner(Compile({Pattern("a", 1), Pattern("b", 2)}), logger_);
    scanner.AllocateScratch(scratch_);
    std::vector<std::uint32_t> seen;
    HyperscanScanner::Handler stop_at_first = [&](std::uint32_t id) {
        seen.push_back(id);
        // A nonzero return ends the scan. Hyperscan reports that with a code other than
        // HS_SUCCESS, but the caller asked for it, so the scanner must return Success and log
        // nothing. Of the eight possible matches in the payload, one is seen.
        return 1;
    };
    EXPECT_EQ(Result::Success, scanner.Scan(AsData("aaaabbbb"), scratch_, stop_at_first));
    EXPECT_THAT(seen, ElementsAre(1u));
    EXPECT_THAT(logger_->Records(), IsEmpty());
}

TEST_F(ScanFixture, EveryMatchReachesAGoingOnHandler) {
    HyperscanScanner scanner(Compile({Pattern("a", 1)}), logger_);
    scanner.AllocateScratch(scratch_);
    std::vector<std::uint32_t> seen;
    HyperscanScanner::Handler handler = [&](std::uint32_t id) {
        seen.push_back(id);
        return 0;
    };
    EXPECT_EQ(Result::Success, scanner.Scan(AsData("a-a-a"), scratch_, handler));
    // The handler runs once per match, not once per id, so a caller that wants each id once has to
    // filter.
    EXPECT_THAT(seen, ElementsAre(1u, 1u, 1u));
}

TEST_F(ScanFixture, EmptyHandlerStopsTheScan) {
    HyperscanScanner scanner(Compile({Pattern("a", 1)}), logger_);
    scanner.AllocateScratch(scratch_);
    // A handler with no target cannot be called. The scan still returns Success, the same result
    // as when a handler stops it.
    HyperscanScanner::Handler empty;
    EXPECT_EQ(Result::Success, scanner.Scan(AsData("aaa"), scratch_, empty));
}

TEST_F(ScanFixture, OneScratchGrowsToServeSeveralDatabases) {
    HyperscanScanner small(Compile({Pattern("a", 1)}), logger_);
    HyperscanScanner large(Compile({Pattern("b[0-9]{2,40}c", 2), Pattern("(x|y)+z", 3), Pattern("q.*r", 4)}), logger_);
    small.AllocateScratch(scratch_);
    // Allocating into a scratch that exists enlarges it if the new database needs more room and
    // keeps it fit for the earlier one. The small database is scanned after this step to show just
    // that.
    large.AllocateScratch(scratch_);
    std::set<std::uint32_t> ids;
    HyperscanScanner::Handler handler = [&](std::uint32_t id) {
        ids.insert(id);
        return 0;
    };
    EXPECT_EQ(Result::Success, small.Scan(AsData("a"), scratch_, handler));
    EXPECT_EQ(Result::Success, large.Scan(AsData("b123c xyz q r"), scratch_, handler));
    EXPECT_EQ((std::set<std::uint32_t>{1, 2, 3, 4}), ids);
}

TEST(HyperscanScratchTest, AllocatingWithoutDatabaseThrows) {
    // The logger is null as well: the failure to allocate is reported by the exception alone.
    HyperscanScanner scanner(nullptr, nullptr);
    HyperscanScratchPtr scratch;
    try {
        scanner.AllocateScratch(scratch);
        FAIL() << "no exception";
    } catch (const BuilderException& e) {
        EXPECT_EQ(fmt::format("Unable to allocate scratch: hs_alloc_scratch() error '{}'", HS_INVALID), e.what());
    }
    // The failed call leaves the pointer as it was, so a caller that catches the exception holds
    // no half-made scratch.
    EXPECT_EQ(nullptr, scratch);
}

// --- Scratch space -----------------------------------------------------------------------------

TEST(HyperscanScratchTest, CloningANullScratchGivesNull) {
    EXPECT_EQ(nullptr, CloneHyperscanScratch(HyperscanScratchPtr{}));
    // Copying must work before any scratch was allocated, with null staying null.
    Scratch empty;
    const Scratch copy(empty);
    EXPECT_EQ(nullptr, copy.hyperscan);
}

TEST(HyperscanScratchTest, CopyClonesScratchAndReservesButDoesNotCopyTheBuffer) {
    HyperscanScanner scanner(Compile({Pattern("a", 1)}), nullptr);
    Scratch original;
    scanner.AllocateScratch(original.hyperscan);
    // 300 characters are more than a string keeps inside itself, so the capacity compared below is
    // real heap space.
    original.buffer.assign(300, 'x');

    Scratch copy(original);
    ASSERT_NE(nullptr, copy.hyperscan);
    // Two copies with one Hyperscan scratch between them could not scan at the same time, so each
    // copy needs its own.
    EXPECT_NE(original.hyperscan.get(), copy.hyperscan.get());
    EXPECT_THAT(copy.buffer, IsEmpty());
    // The buffer's text stays behind, but its room is reserved, so the copy can take as much text
    // without allocating again.
    EXPECT_GE(copy.buffer.capacity(), original.buffer.capacity());

    Scratch assigned;
    // Assignment, unlike construction, meets a target that already has a buffer.
    assigned.buffer = "old";
    assigned = original;
    ASSERT_NE(nullptr, assigned.hyperscan);
    EXPECT_NE(original.hyperscan.get(), assigned.hyperscan.get());
    EXPECT_GE(assigned.buffer.capacity(), original.buffer.capacity());

    int matches = 0;
    HyperscanScanner::Handler handler = [&](std::uint32_t) {
        ++matches;
        return 0;
    };
    // Neither copy went through AllocateScratch: a clone has the size of its source and can be
    // used at once for the same database.
    EXPECT_EQ(Result::Success, scanner.Scan(AsData("a"), copy.hyperscan, handler));
    EXPECT_EQ(Result::Success, scanner.Scan(AsData("a"), assigned.hyperscan, handler));
    EXPECT_EQ(2, matches);
}

TEST(HyperscanScratchTest, ResetFreesScratchAndBuffer) {
    HyperscanScanner scanner(Compile({Pattern("a", 1)}), nullptr);
    Scratch scratch;
    scanner.AllocateScratch(scratch.hyperscan);
    scratch.buffer.assign(1000, 'x');
    scratch.Reset();
    EXPECT_EQ(nullptr, scratch.hyperscan);
    EXPECT_THAT(scratch.buffer, IsEmpty());
    // Clearing a string keeps its capacity; a value below 1000 shows that the memory itself was
    // given back.
    EXPECT_LT(scratch.buffer.capacity(), 1000u);
}

TEST(HyperscanScratchTest, ClonedScratchesScanOneDatabaseFromTwoThreads) {
    const HyperscanDatabasePtr database = Compile({Pattern("needle", 1), Pattern("hay[0-9]+", 2)});
    // Both threads use this one scanner and its database, which scanning does not change; what a
    // scan writes to is the scratch.
    const HyperscanScanner scanner(database, nullptr);
    Scratch prototype;
    scanner.AllocateScratch(prototype.hyperscan);

    std::string payload;
    for (int i = 0; i < 200; ++i) payload += "hay" + std::to_string(i) + " ";
    // Put at the very end, so a scan that stops early misses id 1.
    payload += "needle";

    // The scratch comes by value, so each thread owns the one it scans with.
    auto worker = [&](Scratch scratch, std::atomic<int>& failures) {
        for (int round = 0; round < 200; ++round) {
            std::set<std::uint32_t> ids;
            HyperscanScanner::Handler handler = [&](std::uint32_t id) {
                // "hay[0-9]+" reports a match at each digit, three times for "hay199"; the set
                // folds these into one id.
                ids.insert(id);
                return 0;
            };
            // Threads count their failures in the atomic, and the single expectation runs on the
            // test's own thread after both have ended.
            if (scanner.Scan(AsData(payload), scratch.hyperscan, handler) != Result::Success ||
                ids != std::set<std::uint32_t>{1, 2})
                ++failures;
        }
    };
    std::atomic<int> failures{0};
    // The clone is made on this thread before the new one starts, so the workers never touch
    // `prototype`. std::ref is needed because std::thread copies its arguments and an atomic
    // cannot be copied.
    std::thread first(worker, Scratch(prototype), std::ref(failures));
    std::thread second(worker, Scratch(prototype), std::ref(failures));
    // Both joins come before the end of the test: the workers hold references to the payload, the
    // scanner and the counter, which are locals here.
    first.join();
    second.join();
    EXPECT_EQ(0, failures.load());
}

}  // namespace
}  // namespace qarvo3
