/*
 * Logging through QARVO_LOG is tested from the caller's side: which records arrive, what they
 * carry, and what happens when formatting or delivery throws. CapturingLogger keeps delivered
 * records for inspection, Probe shows whether the macro evaluated its arguments, and
 * ThrowingLogger drives the fallback to standard error. A call has to pass the null and threshold
 * checks before its arguments are evaluated and the message reaches Log. A throw while formatting
 * or in Log ends as one line on standard error, and the caller carries on.
 */
#include "foundation/logger.h"

#include <algorithm>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/capturing_logger.h"

namespace qarvo3 {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

// An argument that counts how often it was evaluated.
struct Probe {
    int evaluations = 0;
    // The first call returns 1, so a delivered message reads "value 1"; a second evaluation would
    // change the count.
    int operator()() { return ++evaluations; }
};

// --- Threshold ---------------------------------------------------------------------------------

struct ThresholdCase {
    int threshold;
    unsigned level;
    bool delivered;
};

void PrintTo(const ThresholdCase& c, std::ostream* os) {
    *os << "threshold " << c.threshold << ", level " << c.level;
}

class ThresholdTest : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ThresholdTest, DeliversAtOrAboveTheThresholdAndOtherwiseEvaluatesNothing) {
    const ThresholdCase& c = GetParam();
    auto logger = std::make_shared<testing::CapturingLogger>(c.threshold);
    // Both pointers share one object: the macro gets the handle type, while the concrete type
    // stays at hand for Records().
    const utils::LoggerPtr shared = logger;
    Probe probe;
    QARVO_LOG(shared, c.level, "value {}", probe());
    EXPECT_EQ(c.delivered ? 1 : 0, probe.evaluations);
    if (c.delivered) {
        // ASSERT, not EXPECT, because front() on an empty container is undefined.
        ASSERT_EQ(1u, logger->Records().size());
        EXPECT_EQ(c.level, logger->Records().front().level);
        EXPECT_EQ("value 1", logger->Records().front().message);
    } else {
        EXPECT_THAT(logger->Records(), IsEmpty());
    }
}

// Equal values deliver, as in {3, 3}; one below does not, as in {3, 2}. Threshold 5 holds back
// even level 4.
const ThresholdCase kThresholdCases[] = {
    {0, 1, true},  {1, 1, true},  {2, 1, false}, {3, 2, false}, {3, 3, true},
    {3, 4, true},  {4, 3, false}, {4, 4, true},  {5, 4, false}, {5, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Logger, ThresholdTest, ::testing::ValuesIn(kThresholdCases));

TEST(LogSiteTest, EmptyHandleAndNullLoggerEvaluateNothing) {
    Probe probe;
    const utils::LoggerPtr empty;
    common::ILogger* none = nullptr;
    QARVO_LOG(empty, 4u, "{}", probe());
    QARVO_LOG(none, 4u, "{}", probe());
    EXPECT_EQ(0, probe.evaluations);
}

TEST(LogSiteTest, ThresholdChangeIsSeenByEveryHolder) {
    auto logger = std::make_shared<testing::CapturingLogger>(3);
    const utils::LoggerProvider owner(logger);
    const utils::LoggerPtr second_holder = logger;
    const utils::LoggerProviderRef borrower(owner.GetLogger());
    // The level changes after the handles were made. A holder that had kept the old 3 would drop
    // its level 1 message.
    logger->level = 1;
    QARVO_LOG(second_holder, 1u, "from the holder");
    QARVO_LOG(borrower.GetLogger(), 1u, "from the borrower");
    EXPECT_THAT(logger->Messages(), ElementsAre("from the holder", "from the borrower"));
}

TEST(LogSiteTest, RecordCarriesLevelAndWritingPlace) {
    auto logger = std::make_shared<testing::CapturingLogger>(0);
    // This names the line of the macro call, so the two statements must stay adjacent.
    const unsigned line = __LINE__ + 1;
    QARVO_LOG(logger.get(), 2u, "at {} (this={})", "place", fmt::ptr(logger.get()));
    const auto records = logger->Records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(2u, records[0].level);
    // Only the end is compared, since the directory part of the path depends on the build.
    EXPECT_THAT(records[0].file, EndsWith("logger_test.cpp"));
    EXPECT_EQ(line, records[0].line);
    EXPECT_EQ(fmt::format("at place (this={})", fmt::ptr(logger.get())), records[0].message);
    EXPECT_THAT(records[0].message, ::testing::HasSubstr("(this=0x"));
}

// --- Failures while logging ------------------------------------------------------------------------

class ThrowingLogger : public common::ILogger {
public:
    // Level 0 lets the level 4 call through to Log, which then throws.
    explicit ThrowingLogger(bool standard) : standard_(standard) { level = 0; }
    void Log(unsigned, const std::string&, const SourceLocation&) override {
        if (standard_) throw std::runtime_error("host callback broke");
        // An int does not derive from std::exception, so only a catch-all handler can take it.
        throw 42;
    }

private:
    bool standard_;
};

// Logs through the logger and then carries on with its own work.
int LogAndCompute(common::ILogger& logger, unsigned& line) {
    // Set before the call, so the caller can look for this exact line in the fallback's text; the
    // macro call must stay directly below.
    line = __LINE__ + 1;
    QARVO_LOG(&logger, 4u, "message {}", 1);
    return 7;
}

struct FallbackCase {
    std::string_view name;
    bool standard;
    std::string_view tail;  // the text after the bracketed place
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class FallbackTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(FallbackTest, WritesExactlyOneLineToStandardErrorAndGoesOn) {
    const FallbackCase& c = GetParam();
    ThrowingLogger logger(c.standard);
    unsigned line = 0;
    ::testing::internal::CaptureStderr();
    const int result = LogAndCompute(logger, line);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(7, result);
    // "[file:line:column function] " and then the form's own text, ending the only line.
    const std::regex expected("\\[[^\\]]*logger_test\\.cpp:" + std::to_string(line) +
                              ":[0-9]+ [^\\]]*LogAndCompute[^\\]]*\\] " + std::string(c.tail) + "\n");
    // regex_match has to consume the whole capture, so output after the closing newline fails too.
    EXPECT_TRUE(std::regex_match(err, expected)) << err;
}

const FallbackCase kFallbackCases[] = {
    {"StandardException", true, "Received exception in log: host callback broke"},
    {"OtherException", false, "Received exception in log"},
};

INSTANTIATE_TEST_SUITE_P(Logger, FallbackTest, ::testing::ValuesIn(kFallbackCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(LogSiteTest, FormattingErrorTakesTheFallbackAndDeliversNothing) {
    auto logger = std::make_shared<testing::CapturingLogger>(0);
    ::testing::internal::CaptureStderr();
    // fmt::runtime defers the check of the format string; otherwise {:d} with a string would be
    // refused at compile time instead of throwing here.
    QARVO_LOG(logger, 4u, fmt::runtime("{:d}"), "not a number");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(logger->Records(), IsEmpty());
    EXPECT_THAT(err, ::testing::MatchesRegex("\\[.*logger_test\\.cpp:[0-9]+:[0-9]+ .*\\] Received exception in "
                                             "log: .+\n"));
    // Counting newlines pins the output to one line even if the pattern's dots match a newline.
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n'));
}

}  // namespace
}  // namespace qarvo3
