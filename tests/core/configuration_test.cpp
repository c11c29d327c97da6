/*
 * Checks how Configuration turns text into typed parameters, what it throws and logs on bad input,
 * and that it can be read while another thread writes. Whole configuration texts go through
 * DoParseConfiguration, single values through SetFromString or the typed SetValue, and results
 * come back through GetValue or Find. FailureOf converts the three configuration exceptions into a
 * kind and a message, so tables can state the exact failure of each case. A parameter's current
 * type decides how text is converted, and a typed set can replace that type.
 */
#include "configuration.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <type_traits>

#include "foundation/exceptions.h"
#include "support/capturing_logger.h"

namespace qarvo3 {
namespace {

constexpr std::string_view kHttp1 = "sig_http1_field_size_limit";
constexpr std::string_view kHttp2 = "sig_http2_field_size_limit";
// The expected built-in value of both parameters. The concurrency test writes the same number as
// text, so a change here has to be made there too.
constexpr std::uint64_t kDefault = 18000;

// Doubles as a type check: GetValue throws when the parameter does not hold an unsigned number,
// and the exception ends the calling test.
std::uint64_t UnsignedOf(const Configuration& configuration, std::string_view name) {
    std::uint64_t value = 0;
    configuration.GetValue(name, value);
    return value;
}

enum class Failure { InvalidParameter, NotFound, BadCast };

void PrintTo(Failure failure, std::ostream* os) {
    // Indexed by the enum value, so the names must keep the order of Failure.
    constexpr const char* kNames[] = {"InvalidParameter", "NotFound", "BadCast"};
    *os << kNames[static_cast<int>(failure)];
}

// Which of the configuration exceptions a call threw, with its text; nullopt when it returned.
template <class Call>
std::optional<std::pair<Failure, std::string>> FailureOf(Call&& call) {
    // The message is copied out before the exception object goes away. An exception of another
    // kind is not caught here and fails the test that made the call.
    try {
        call();
    } catch (const InvalidParameterConfigException& e) {
        return std::pair{Failure::InvalidParameter, std::string(e.what())};
    } catch (const NotFoundConfigException& e) {
        return std::pair{Failure::NotFound, std::string(e.what())};
    } catch (const BadCastConfigException& e) {
        return std::pair{Failure::BadCast, std::string(e.what())};
    }
    return std::nullopt;
}

class ConfigurationFixture : public ::testing::Test {
protected:
    // Must stay above configuration_, which is initialised from it. GoogleTest creates a new
    // fixture for each test, so changes made by one test do not reach the next.
    std::shared_ptr<testing::CapturingLogger> logger_ = std::make_shared<testing::CapturingLogger>();
    Configuration configuration_{logger_, kDefaultParameters};
};

// --- Configuration text --------------------------------------------------------------------------

TEST_F(ConfigurationFixture, StartsWithTheBuiltInDefaults) {
    EXPECT_EQ(kDefault, UnsignedOf(configuration_, kHttp1));
    EXPECT_EQ(kDefault, UnsignedOf(configuration_, kHttp2));
}

struct TextCase {
    std::string_view name;
    std::string_view text;
    std::uint64_t http1;
    std::uint64_t http2;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name << " [" << c.text << "]"; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second Test base
// beside the one that ConfigurationFixture already has.
class ValidTextTest : public ConfigurationFixture, public ::testing::WithParamInterface<TextCase> {};

// Both parameters are checked in each case, so an item that spills over to the other name is
// noticed.
TEST_P(ValidTextTest, AppliesEveryItem) {
    const TextCase& c = GetParam();
    configuration_.DoParseConfiguration(c.text);
    EXPECT_EQ(c.http1, UnsignedOf(configuration_, kHttp1));
    EXPECT_EQ(c.http2, UnsignedOf(configuration_, kHttp2));
}

// Blanks around the name and the value are trimmed, and the number ends at the first character
// that does not fit it: "100abc" gives 100 and "1 2" gives 1. The item is split at its first
// equals sign, so "5=6" is the value and reads as 5. The last row is the largest 64-bit unsigned
// number.
const TextCase kValidTexts[] = {
    {"OneItem", "sig_http1_field_size_limit=100", 100, kDefault},
    {"BlanksAroundNameAndValue", " \tsig_http1_field_size_limit \t=\t 100 \t", 100, kDefault},
    {"TwoNames", "sig_http1_field_size_limit=1;sig_http2_field_size_limit=2", 1, 2},
    {"LaterItemWins", "sig_http1_field_size_limit=1;sig_http1_field_size_limit=2", 2, kDefault},
    {"DigitsThenLetters", "sig_http1_field_size_limit=100abc", 100, kDefault},
    {"DigitsThenInnerBlanks", "sig_http1_field_size_limit=1 2", 1, kDefault},
    {"ValueHoldingEquals", "sig_http1_field_size_limit=5=6", 5, kDefault},
    {"Zero", "sig_http2_field_size_limit=0", kDefault, 0},
    {"LargestUnsigned", "sig_http1_field_size_limit=18446744073709551615", std::numeric_limits<std::uint64_t>::max(),
     kDefault},
};

INSTANTIATE_TEST_SUITE_P(Configuration, ValidTextTest, ::testing::ValuesIn(kValidTexts),
                         [](const auto& p) { return std::string(p.param.name); });

struct BadTextCase {
    std::string_view name;
    std::string_view text;
    Failure failure;
    std::string_view message;
    std::uint64_t http1_after;  // items before the bad one stay applied
    std::uint64_t http2_after;
};

void PrintTo(const BadTextCase& c, std::ostream* os) { *os << c.name << " [" << c.text << "]"; }

class BadTextTest : public ConfigurationFixture, public ::testing::WithParamInterface<BadTextCase> {};

// Items are applied one by one, with no rollback. In AdjacentSeparators item 0 sets the first
// limit to 1, the empty item 1 throws, and item 2 is never reached, so the second limit keeps its
// default.
TEST_P(BadTextTest, ThrowsForTheFirstBadItem) {
    const BadTextCase& c = GetParam();
    const auto failure = FailureOf([&] { configuration_.DoParseConfiguration(c.text); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(c.failure, failure->first);
    EXPECT_EQ(c.message, failure->second);
    EXPECT_EQ(c.http1_after, UnsignedOf(configuration_, kHttp1));
    EXPECT_EQ(c.http2_after, UnsignedOf(configuration_, kHttp2));
}

// Item numbers in the messages count from 0. A separator always starts another item, so a trailing
// one leaves an empty item that is refused. Without an equals sign the message quotes the item
// untrimmed, as in "[ ]"; the empty-value message quotes the trimmed name. Signs are not accepted
// for unsigned numbers, and 18446744073709551616 is one above the largest value.
const BadTextCase kBadTexts[] = {
    {"TrailingSeparator", "sig_http1_field_size_limit=100;", Failure::InvalidParameter,
     "Failed parsing parameter [1] : []", 100, kDefault},
    {"LeadingSeparator", ";sig_http1_field_size_limit=100", Failure::InvalidParameter,
     "Failed parsing parameter [0] : []", kDefault, kDefault},
    {"AdjacentSeparators", "sig_http1_field_size_limit=1;;sig_http2_field_size_limit=2", Failure::InvalidParameter,
     "Failed parsing parameter [1] : []", 1, kDefault},
    {"OnlySeparator", ";", Failure::InvalidParameter, "Failed parsing parameter [0] : []", kDefault, kDefault},
    {"NoEquals", "sig_http1_field_size_limit", Failure::InvalidParameter,
     "Failed parsing parameter [0] : [sig_http1_field_size_limit]", kDefault, kDefault},
    {"BlankItemWithoutEquals", "sig_http2_field_size_limit=3; ", Failure::InvalidParameter,
     "Failed parsing parameter [1] : [ ]", kDefault, 3},
    {"EmptyName", "=100", Failure::InvalidParameter, "Found empty name for parameter [0]", kDefault, kDefault},
    {"BlankName", "sig_http1_field_size_limit=1; \t=100", Failure::InvalidParameter,
     "Found empty name for parameter [1]", 1, kDefault},
    {"EmptyValue", "sig_http1_field_size_limit=", Failure::InvalidParameter,
     "Found empty value for name [sig_http1_field_size_limit] parameter [0]", kDefault, kDefault},
    {"BlankValueNameTrimmed", " sig_http1_field_size_limit\t= \t ", Failure::InvalidParameter,
     "Found empty value for name [sig_http1_field_size_limit] parameter [0]", kDefault, kDefault},
    {"UnknownName", "sig_http3_field_size_limit=1", Failure::NotFound,
     "Not found element with key [sig_http3_field_size_limit]", kDefault, kDefault},
    {"CapitalisedName", "SIG_HTTP1_FIELD_SIZE_LIMIT=1", Failure::NotFound,
     "Not found element with key [SIG_HTTP1_FIELD_SIZE_LIMIT]", kDefault, kDefault},
    {"LetterFirst", "sig_http1_field_size_limit=a1", Failure::BadCast, "Bad cast to uint64_t", kDefault, kDefault},
    {"MinusSign", "sig_http1_field_size_limit=-1", Failure::BadCast, "Bad cast to uint64_t", kDefault, kDefault},
    {"PlusSign", "sig_http1_field_size_limit=+1", Failure::BadCast, "Bad cast to uint64_t", kDefault, kDefault},
    {"AboveLargestUnsigned", "sig_http1_field_size_limit=18446744073709551616", Failure::BadCast,
     "Bad cast to uint64_t", kDefault, kDefault},
    {"SecondItemBadFirstApplied", "sig_http2_field_size_limit=7;sig_http1_field_size_limit=x", Failure::BadCast,
     "Bad cast to uint64_t", kDefault, 7},
};

INSTANTIATE_TEST_SUITE_P(Configuration, BadTextTest, ::testing::ValuesIn(kBadTexts),
                         [](const auto& p) { return std::string(p.param.name); });

// Threshold 1 lets the parse messages through. The unknown name still appears in the log before
// the exception, so the log shows which item stopped the parse. Names and values are logged
// trimmed.
TEST(ConfigurationLogTest, EachItemIsLoggedBeforeItsLookUp) {
    auto logger = std::make_shared<testing::CapturingLogger>(1);
    Configuration configuration(logger, kDefaultParameters);
    EXPECT_THROW(configuration.DoParseConfiguration(" sig_http1_field_size_limit = 100 ;unknown=x"),
                 NotFoundConfigException);
    EXPECT_THAT(logger->Messages(),
                ::testing::ElementsAre("Parse name [sig_http1_field_size_limit] with value [100] parameter index [0]",
                                       "Parse name [unknown] with value [x] parameter index [1]"));
    EXPECT_TRUE(logger->Has(1, "Parse name [unknown] with value [x] parameter index [1]"));
}

// The parse messages have level 1, so a logger with threshold 3 records none of them.
TEST(ConfigurationLogTest, DebugMessagesStayBelowTheDefaultThreshold) {
    auto logger = std::make_shared<testing::CapturingLogger>(3);
    Configuration configuration(logger, kDefaultParameters);
    configuration.DoParseConfiguration("sig_http1_field_size_limit=100");
    EXPECT_THAT(logger->Records(), ::testing::IsEmpty());
}

// --- Typed set and get ---------------------------------------------------------------------------

TEST_F(ConfigurationFixture, TypedSetReplacesTheTypeAndGetDoesNotConvert) {
    // The parameter held an unsigned number until now; the typed set changes its type along with
    // its value.
    configuration_.SetValue(kHttp1, 1.5);
    double d = 0;
    configuration_.GetValue(kHttp1, d);
    EXPECT_EQ(1.5, d);

    std::uint64_t u = 99;
    const auto wrong = FailureOf([&] { configuration_.GetValue(kHttp1, u); });
    ASSERT_TRUE(wrong.has_value());
    EXPECT_EQ(Failure::BadCast, wrong->first);
    // The text is the standard library's own message followed by the parameter's name.
    EXPECT_EQ("std::get: wrong index for variant for parameter [sig_http1_field_size_limit]", wrong->second);
    EXPECT_EQ(99u, u);  // written only on success

    // The text now converts as a double, since that is what the parameter holds.
    configuration_.SetFromString(kHttp1, "2.25");
    configuration_.GetValue(kHttp1, d);
    EXPECT_EQ(2.25, d);

    // A typed set can bring the unsigned type back, and the other parameter is untouched
    // throughout.
    configuration_.SetValue(kHttp1, std::uint64_t{7});
    EXPECT_EQ(7u, UnsignedOf(configuration_, kHttp1));
    EXPECT_EQ(kDefault, UnsignedOf(configuration_, kHttp2));
}

// Numbers are not formatted into text on request. The caller's pointer keeps its earlier value
// when the get throws.
TEST_F(ConfigurationFixture, StringGetOfANumberFails) {
    const char* text = "untouched";
    for (std::string_view name : {kHttp1, kHttp2}) {
        const auto failure = FailureOf([&] { configuration_.GetValue(name, text); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(Failure::BadCast, failure->first);
        EXPECT_EQ(fmt::format("std::get: wrong index for variant for parameter [{}]", name), failure->second);
    }
    EXPECT_STREQ("untouched", text);
}

// Other tests compare messages that contain this wording, which the C++ standard leaves to the
// library. With a library that words it differently, this test fails as well and points to the
// cause.
TEST(ConfigurationTextTest, WrongIndexTextIsTheStandardLibrarys) {
    const ConfigurationValue value = 1.5;
    try {
        (void)std::get<std::uint64_t>(value);
        FAIL() << "no exception";
    } catch (const std::bad_variant_access& e) {
        EXPECT_STREQ("std::get: wrong index for variant", e.what());
    }
}

TEST_F(ConfigurationFixture, UnknownNamesAreNotFoundEverywhere) {
    std::uint64_t u = 0;
    double d = 0;
    const char* s = nullptr;
    // Covers the setters, the getters for each type, and Find. The last entry differs from a real
    // name only in its capital letter, so the look-up is case-sensitive.
    const std::vector<std::function<void()>> calls = {
        [&] { configuration_.SetValue("nope", std::uint64_t{1}); },
        [&] { configuration_.SetValue("nope", 1.0); },
        [&] { configuration_.SetFromString("nope", "1"); },
        [&] { configuration_.GetValue("nope", u); },
        [&] { configuration_.GetValue("nope", d); },
        [&] { configuration_.GetValue("nope", s); },
        [&] { (void)configuration_.Find("Sig_http1_field_size_limit"); },
    };
    for (const auto& call : calls) {
        const auto failure = FailureOf(call);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(Failure::NotFound, failure->first);
        EXPECT_THAT(failure->second, ::testing::StartsWith("Not found element with key ["));
    }
    // None of the refused calls may have changed or added to the existing parameter.
    EXPECT_EQ(kDefault, UnsignedOf(configuration_, kHttp1));
    EXPECT_EQ(kHttp1, configuration_.Find(kHttp1).name);
}

// Untrimmed texts, as the host's string setter hands them over, against each parameter type.
struct SetTextCase {
    std::string_view name;
    ConfigurationValue before;
    std::string_view text;
    std::optional<ConfigurationValue> after;  // nullopt: refused, value unchanged
    std::string_view message;
};

void PrintTo(const SetTextCase& c, std::ostream* os) { *os << c.name << " [" << c.text << "]"; }

// This is 10 to the power of 400, beyond the largest double of about 1.8e308. It must be defined
// before kSetTexts, which keeps a view of its characters.
const std::string kHugeNumber = "1" + std::string(400, '0');

class SetFromStringTest : public ::testing::TestWithParam<SetTextCase> {};

TEST_P(SetFromStringTest, ConvertsToTheCurrentType) {
    const SetTextCase& c = GetParam();
    // One parameter whose type the case picks before the text is applied.
    const DefaultParameter defaults[] = {{c.before, "probe", 0}};
    Configuration configuration(nullptr, defaults);
    const auto failure = FailureOf([&] { configuration.SetFromString("probe", c.text); });
    // A refused text must leave the earlier value in place, so the expectation falls back to it.
    const ConfigurationValue expected = c.after.value_or(c.before);
    if (c.after) {
        // The streamed text is evaluated only when the check fails, which is exactly when failure
        // holds a value.
        EXPECT_FALSE(failure.has_value()) << failure->second;
    } else {
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(Failure::BadCast, failure->first);
        EXPECT_EQ(c.message, failure->second);
    }
    const ConfigurationValue& stored = configuration.Find("probe").value;
    // Compares the held types first and stops on a mismatch, so the std::get below cannot throw.
    ASSERT_EQ(expected.index(), stored.index());
    // A NaN is not equal to itself, so a plain comparison would fail for a correctly stored one.
    if (const double* d = std::get_if<double>(&expected); d != nullptr && std::isnan(*d))
        EXPECT_TRUE(std::isnan(std::get<double>(stored)));
    else
        EXPECT_EQ(expected, stored);
}

// SetFromString does not trim, so " 100" is refused here although the same blanks are accepted in
// a configuration text. Doubles are read without an exponent, so "3e2" gives 3, while "inf" and
// "nan" are accepted. Strings are stored unchanged, including separators and blanks, and an empty
// string is a valid value. A parameter that holds std::monostate has no type to convert to and
// refuses the text.
const SetTextCase kSetTexts[] = {
    {"UnsignedPlain", std::uint64_t{1}, "100", std::uint64_t{100}, ""},
    {"UnsignedLeadingBlankRefused", std::uint64_t{1}, " 100", std::nullopt, "Bad cast to uint64_t"},
    {"UnsignedEmptyRefused", std::uint64_t{1}, "", std::nullopt, "Bad cast to uint64_t"},
    {"UnsignedFractionCut", std::uint64_t{1}, "2.75", std::uint64_t{2}, ""},
    {"DoublePlain", 1.5, "2.25", 2.25, ""},
    {"DoubleNegative", 1.5, "-0.5", -0.5, ""},
    {"DoubleNoExponent", 1.5, "3e2", 3.0, ""},
    {"DoubleTrailingText", 1.5, "4.5kb", 4.5, ""},
    {"DoubleInfinity", 1.5, "inf", std::numeric_limits<double>::infinity(), ""},
    {"DoubleNotANumber", 1.5, "nan", std::numeric_limits<double>::quiet_NaN(), ""},
    {"DoubleLetterRefused", 1.5, "x1", std::nullopt, "Bad cast to double"},
    {"DoubleLeadingBlankRefused", 1.5, " 1", std::nullopt, "Bad cast to double"},
    {"DoubleOutOfRangeRefused", 1.5, kHugeNumber, std::nullopt, "Bad cast to double"},
    {"StringStoredUnchanged", std::string("old"), "  new value; x=y ", std::string("  new value; x=y "), ""},
    {"StringEmptyStored", std::string("old"), "", std::string(), ""},
    {"MonostateRefusesEverything", std::monostate{}, "1", std::nullopt, "Bad cast to std::monostate"},
};

INSTANTIATE_TEST_SUITE_P(Configuration, SetFromStringTest, ::testing::ValuesIn(kSetTexts),
                         [](const auto& p) { return std::string(p.param.name); });

// A string parameter is read through a character pointer. It is fetched again after the change, so
// nothing here relies on a pointer obtained before the set.
TEST(ConfigurationStringTest, StringParameterReadsBackItsCharacters) {
    const DefaultParameter defaults[] = {{std::string("first"), "name", 0}};
    Configuration configuration(nullptr, defaults);
    const char* text = nullptr;
    configuration.GetValue("name", text);
    EXPECT_STREQ("first", text);
    configuration.SetFromString("name", "second");
    configuration.GetValue("name", text);
    EXPECT_STREQ("second", text);
    // A number set on a string parameter turns it into a number parameter.
    configuration.SetValue("name", std::uint64_t{3});
    EXPECT_EQ(3u, UnsignedOf(configuration, "name"));
    // Once the parameter holds a number, the string get fails just as it does for the built-in
    // limits.
    EXPECT_THROW(configuration.GetValue("name", text), BadCastConfigException);
}

// Hosts and the exported functions catch the whole family by its bases.
static_assert(std::is_base_of_v<std::runtime_error, Exception>);
static_assert(std::is_base_of_v<Exception, ConfigException>);
static_assert(std::is_base_of_v<ConfigException, NotFoundConfigException>);
static_assert(std::is_base_of_v<ConfigException, BadCastConfigException>);
static_assert(std::is_base_of_v<ConfigException, InvalidParameterConfigException>);

TEST(ConfigurationExceptionTest, MessageReachesWhat) {
    const NotFoundConfigException not_found("a");
    const BadCastConfigException bad_cast("b");
    const InvalidParameterConfigException invalid("c");
    EXPECT_STREQ("a", not_found.what());
    EXPECT_STREQ("b", bad_cast.what());
    EXPECT_STREQ("c", invalid.what());
}

// --- Concurrency ---------------------------------------------------------------------------------

TEST(ConfigurationConcurrencyTest, ReadersSeeWholeValuesWhileOneThreadWrites) {
    Configuration configuration(nullptr, kDefaultParameters);
    std::atomic<bool> done{false};
    // Atomic because the reader threads can count at the same moment.
    std::atomic<int> bad_reads{0};

    auto reader = [&] {
        while (!done.load(std::memory_order_relaxed)) {
            std::uint64_t u = 0;
            double d = 0;
            try {
                configuration.GetValue(kHttp1, u);
                // The default is allowed because a reader may run before the first write; the
                // others are the unsigned values written below.
                if (u != 0 && u != 1 && u != 2 && u != kDefault) ++bad_reads;
            } catch (const BadCastConfigException&) {
                // This call is outside the inner try, and an exception leaving a thread would end
                // the whole program. It relies on the second parameter staying unsigned, with 5
                // and 18000 as its only values.
                configuration.GetValue(kHttp2, u);  // the other parameter is never a double
                if (u != kDefault && u != 5) ++bad_reads;
            }
            try {
                configuration.GetValue(kHttp1, d);
                // 0.5 is the one double ever stored. The empty handler below accepts the moments
                // when the parameter is unsigned.
                if (d != 0.5) ++bad_reads;
            } catch (const BadCastConfigException&) {
            }
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) readers.emplace_back(reader);

    for (int round = 0; round < 300; ++round) {
        configuration.SetValue(kHttp1, std::uint64_t{1});
        configuration.SetValue(kHttp1, 0.5);
        // Has to come before the set from text: "2" is converted to the type held at that moment.
        // After 0.5 it would become the double 2, which the readers count as a bad read.
        configuration.SetValue(kHttp1, std::uint64_t{0});
        configuration.SetFromString(kHttp1, "2");
        // Writes 5 and then the default again within one call, so readers can see either value.
        configuration.DoParseConfiguration("sig_http2_field_size_limit=5;sig_http2_field_size_limit=18000");
    }
    // The flag only stops the loops, so relaxed loads are enough for it. The joins must finish
    // before the count is read and before the locals that the readers use by reference are
    // destroyed.
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(0, bad_reads.load());
}

}  // namespace
}  // namespace qarvo3
