/*
 * Compresses known text, feeds it back to the decompressor whole or in slices, and compares the
 * joined output with the text. Inflate drives that loop; a test that needs the result of a single
 * call, or what that call leaves in the output string, uses Decompress directly. A decompressor
 * keeps its state from call to call (format, bytes produced, time spent, failure), so chunks must
 * come in body order and Init must come before the next body. The time budget test passes in a
 * counter as the clock, so its outcome does not depend on the speed of the machine.
 */
#include "http_parsers/src/http_body_decompressor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/capturing_logger.h"
#include "tests/http_parsers/compression.h"

namespace parsers {

// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of the
// type itself; inside the unnamed namespace below it would not be found.
void PrintTo(HttpBodyDecompressor::Result result, std::ostream* os) {
    *os << (result == HttpBodyDecompressor::Result::Success ? "Success" : "Failure");
}

namespace {

using Type = HttpBodyDecompressor::Type;
using qarvo3::testing::CapturingLogger;
using qarvo3::testing::Compress;
using qarvo3::testing::SampleText;
using qarvo3::testing::Wrapper;

// Output bytes allowed per body. The ordinary texts here have 20000 bytes or fewer, so the limit
// plays no part unless a test goes up to it on purpose.
constexpr unsigned long kLimit = 100000;

// Feeds the body in slices of the given size (0: whole); the concatenated output.
std::string Inflate(HttpBodyDecompressor& decompressor, std::string_view body, std::size_t slice,
                    HttpBodyDecompressor::Result* last = nullptr) {
    std::string all;
    std::size_t at = 0;
    // The test comes at the end so that an empty body still makes one call and sets `last`. A body
    // of 10 bytes with slice 4 gives calls of 4, 4 and 2 bytes.
    do {
        const std::size_t n = slice == 0 ? body.size() : std::min(slice, body.size() - at);
        std::string out;
        const auto result = decompressor.Decompress(body.substr(at, n), out);
        if (last != nullptr) *last = result;
        // Appended before the result is looked at: output made ahead of an error belongs to what
        // the caller compares.
        all += out;
        if (result != HttpBodyDecompressor::Result::Success) break;
        at += n;
    } while (at < body.size());
    return all;
}

struct InflateCase {
    const char* name;
    Type type;
    Wrapper wrapper;
    std::size_t slice;  // 0: the body whole
};
void PrintTo(const InflateCase& c, std::ostream* os) { *os << c.name; }

class InflateTest : public ::testing::TestWithParam<InflateCase> {};

TEST_P(InflateTest, YieldsTheOriginalBody) {
    const InflateCase& c = GetParam();
    const std::string text = SampleText(20000);
    HttpBodyDecompressor decompressor(c.type, kLimit, nullptr);
    // Starts as the wrong answer, so the Success expected below can only come from a call.
    HttpBodyDecompressor::Result last = HttpBodyDecompressor::Result::Failure;
    EXPECT_EQ(text, Inflate(decompressor, Compress(text, c.wrapper), c.slice, &last));
    EXPECT_EQ(HttpBodyDecompressor::Result::Success, last);
    EXPECT_FALSE(decompressor.LimitReached());
}

// Type::Deflate covers both zlib-wrapped and raw data, so the decompressor has to tell them apart
// from the bytes. Fed one byte at a time, it never sees the two-byte zlib header in one call and
// must carry that decision over.
const InflateCase kInflateCases[] = {
    {"GzipWhole", Type::Gzip, Wrapper::Gzip, 0},
    {"GzipByteAtATime", Type::Gzip, Wrapper::Gzip, 1},
    {"GzipOddSlices", Type::Gzip, Wrapper::Gzip, 777},
    {"ZlibWhole", Type::Deflate, Wrapper::Zlib, 0},
    {"ZlibByteAtATime", Type::Deflate, Wrapper::Zlib, 1},
    {"RawDeflateWhole", Type::Deflate, Wrapper::Raw, 0},
    {"RawDeflateByteAtATime", Type::Deflate, Wrapper::Raw, 1},
};
// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Bodies, InflateTest, ::testing::ValuesIn(kInflateCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Gzip data may consist of several members in a row. Whole, the border between the two falls
// inside one call; byte by byte, the second member starts with a new call. Stopping at the end of
// the first member would lose the second text.
TEST(HttpBodyDecompressorTest, TwoGzipMembersInflateToBothTexts) {
    const std::string first = SampleText(3000);
    const std::string second = "second member\n" + SampleText(5000);
    const std::string body = Compress(first, Wrapper::Gzip) + Compress(second, Wrapper::Gzip);
    for (const std::size_t slice : {std::size_t{0}, std::size_t{1}, std::size_t{100}}) {
        SCOPED_TRACE(slice);
        HttpBodyDecompressor decompressor(Type::Gzip, kLimit, nullptr);
        EXPECT_EQ(first + second, Inflate(decompressor, body, slice));
    }
}

struct CorruptCase {
    const char* name;
    Type type;
    std::string chunk;
};
void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

class CorruptChunkTest : public ::testing::TestWithParam<CorruptCase> {};

// A short chunk must fail at once: an error is never swallowed by a buffer that was not full.
TEST_P(CorruptChunkTest, FailsWithTheDecompressionMessage) {
    const CorruptCase& c = GetParam();
    auto logger = std::make_shared<CapturingLogger>();
    HttpBodyDecompressor decompressor(c.type, kLimit, logger);
    std::string out;
    EXPECT_EQ(HttpBodyDecompressor::Result::Failure, decompressor.Decompress(c.chunk, out));
    const auto records = logger->Records();
    ASSERT_FALSE(records.empty());
    // The newest record is the one looked at, so earlier messages do not disturb the check.
    EXPECT_EQ(4u, records.back().level);
    // rfind from position 0 tests for a prefix; what follows it, the detail of the error, is left
    // open.
    EXPECT_EQ(0u, records.back().message.rfind("HTTP body decompression error. ", 0)) << records.back().message;
    // The body stays failed.
    EXPECT_EQ(HttpBodyDecompressor::Result::Failure, decompressor.Decompress("more", out));
}

// The explicit lengths matter where a chunk has zero bytes: built from the bare literal, the
// string would end at the first of them.
const CorruptCase kCorruptCases[] = {
    {"GzipBadMagic", Type::Gzip, std::string("0123456789abcdef")},
    {"GzipBadMethod", Type::Gzip, std::string("\x1f\x8b\x09\x00\x00\x00\x00\x00\x00\x03zzzzzz", 16)},
    // A zlib header, then a block of the reserved type 3.
    {"ZlibReservedBlock", Type::Deflate, std::string("\x78\x9c\x07\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 16)},
    {"RawReservedBlock", Type::Deflate, std::string("\x07\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 16)},
};
INSTANTIATE_TEST_SUITE_P(Chunks, CorruptChunkTest, ::testing::ValuesIn(kCorruptCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(HttpBodyDecompressorTest, BadChecksumFailsWhenTheTrailerArrives) {
    const std::string text = SampleText(4000);
    std::string body = Compress(text, Wrapper::Gzip);
    // A gzip trailer is 4 bytes of CRC, then 4 bytes of length, so the CRC takes size-8 to size-5
    // and size-6 is its third byte. XOR with a nonzero value is sure to change it.
    body[body.size() - 6] = static_cast<char>(body[body.size() - 6] ^ 0x55);  // inside the CRC
    HttpBodyDecompressor decompressor(Type::Gzip, kLimit, nullptr);
    std::string out;
    EXPECT_EQ(HttpBodyDecompressor::Result::Failure, decompressor.Decompress(body, out));
    EXPECT_EQ(text, out);  // what came before the error is kept
}

TEST(HttpBodyDecompressorTest, BombStopsAtTheLimit) {
    // About 10 KB that would inflate to 10 MB.
    const std::string bomb = Compress(std::string(10'000'000, '\0'), Wrapper::Gzip);
    HttpBodyDecompressor decompressor(Type::Gzip, kLimit, nullptr);
    std::string out;
    // Reaching the limit is no failure: the output is cut at kLimit, the call succeeds, and
    // LimitReached is how a caller learns of the cut.
    EXPECT_EQ(HttpBodyDecompressor::Result::Success, decompressor.Decompress(bomb, out));
    EXPECT_EQ(kLimit, out.size());
    EXPECT_TRUE(decompressor.LimitReached());
    // Holds text beforehand to show that a call after the limit does not touch its output string
    // at all.
    std::string later = "untouched";
    EXPECT_EQ(HttpBodyDecompressor::Result::Success, decompressor.Decompress(bomb, later));
    EXPECT_EQ("untouched", later);
}

TEST(HttpBodyDecompressorTest, LimitCountsOverAllChunksOfOneBody) {
    const std::string body = Compress(SampleText(250000), Wrapper::Gzip);
    HttpBodyDecompressor decompressor(Type::Gzip, kLimit, nullptr);
    // Rounded up so that three calls cover the body. A third inflates to about 83000 bytes on
    // average, below kLimit, so a limit counted per call would let all 250000 through.
    const std::size_t third = body.size() / 3 + 1;
    EXPECT_EQ(SampleText(250000).substr(0, kLimit), Inflate(decompressor, body, third));
    EXPECT_TRUE(decompressor.LimitReached());
}

// The other side of the border from the kLimit + 1 text of the next test: output that just fills
// the limit loses nothing and must not count as cut.
TEST(HttpBodyDecompressorTest, BodyOfExactlyTheLimitIsWholeAndBelowIt) {
    const std::string text = SampleText(kLimit);
    for (const std::size_t slice : {std::size_t{0}, std::size_t{333}}) {
        SCOPED_TRACE(slice);
        HttpBodyDecompressor decompressor(Type::Gzip, kLimit, nullptr);
        EXPECT_EQ(text, Inflate(decompressor, Compress(text, Wrapper::Gzip), slice));
        EXPECT_FALSE(decompressor.LimitReached());
    }
}

TEST(HttpBodyDecompressorTest, InitStartsAFreshLimit) {
    const std::string text = SampleText(kLimit + 1);
    HttpBodyDecompressor decompressor(Type::Gzip, kLimit, nullptr);
    EXPECT_EQ(kLimit, Inflate(decompressor, Compress(text, Wrapper::Gzip), 0).size());
    EXPECT_TRUE(decompressor.LimitReached());
    // Changes the format along with clearing the count, so one object can serve bodies of
    // different encodings.
    decompressor.Init(Type::Deflate);
    EXPECT_FALSE(decompressor.LimitReached());
    EXPECT_EQ("fresh", Inflate(decompressor, Compress("fresh", Wrapper::Zlib), 0));
}

TEST(HttpBodyDecompressorTest, FailsUntilInitialised) {
    auto logger = std::make_shared<CapturingLogger>();
    // Without a type the object exists but has no format yet; Decompress fails and logs until Init
    // gives it one.
    HttpBodyDecompressor decompressor(kLimit, logger);
    std::string out;
    EXPECT_EQ(HttpBodyDecompressor::Result::Failure, decompressor.Decompress("abc", out));
    EXPECT_TRUE(logger->Has(4, "Http body decompressor is not initialized."));
    decompressor.Init(Type::Gzip);
    EXPECT_EQ("abc", Inflate(decompressor, Compress("abc", Wrapper::Gzip), 0));
}

// 30 ms pass between any two readings of the clock, so every call costs 30 ms.
std::uint64_t fakeNow = 0;
// Readings are in nanoseconds: 30'000'000 of them are 30 ms. The counter grows before it is
// returned, so the first reading is already 30 ms.
std::uint64_t SlowClock() { return fakeNow += 30'000'000; }

TEST(HttpBodyDecompressorTest, TimeBudgetEndsInflationOfTheBody) {
    // Set back so that a repeated run in the same process sees the same readings.
    fakeNow = 0;
    auto logger = std::make_shared<CapturingLogger>();
    const std::string text = SampleText(5000);
    const std::string body = Compress(text, Wrapper::Gzip);
    HttpBodyDecompressor decompressor(Type::Gzip, kLimit, logger, &SlowClock);
    // Integer division, so up to 3 bytes of the body can remain after four quarters.
    const std::size_t quarter = body.size() / 4;
    std::string produced;
    for (int call = 0; call < 4; ++call) {  // 30, 60, 90, 120 ms: the fourth call spends the budget
        std::string out;
        EXPECT_EQ(HttpBodyDecompressor::Result::Success, decompressor.Decompress(body.substr(call * quarter, quarter), out));
        produced += out;
    }
    EXPECT_FALSE(produced.empty());  // the call that spent the budget keeps its output
    EXPECT_EQ(text.substr(0, produced.size()), produced);
    const std::string warning = "Compression bomb protection applied. Further decompression will be skipped.";
    EXPECT_TRUE(logger->Has(3, warning));
    // Emptied here so that the check for no records below speaks of the next call alone.
    logger->Clear();

    std::string later = "stale";
    // Once the time is spent, the call empties the output string, unlike a call after the size
    // limit, which leaves it as it was.
    EXPECT_EQ(HttpBodyDecompressor::Result::Success, decompressor.Decompress(body.substr(4 * quarter), later));
    EXPECT_TRUE(later.empty());
    EXPECT_TRUE(logger->Records().empty());  // warned once only

    decompressor.Init(Type::Gzip);  // a new body has a new budget
    EXPECT_EQ("next", Inflate(decompressor, Compress("next", Wrapper::Gzip), 0));
}

}  // namespace
}  // namespace parsers
