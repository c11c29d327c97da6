// The exported functions as a host sees them.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/frame.h"
#include "api/host_logger.h"
#include "foundation/protocol_table.h"
#include "qarvo3.h"
#include "support/api_flow.h"
#include "worker.h"

namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;
using qarvo3::testing::IdList;
using qarvo3::testing::Ipv4Tuple;
using qarvo3::testing::Protocols;
using qarvo3::testing::ServerApps;

constexpr std::uint16_t kSshPort = 22;
// Taken from the protocol table instead of written as a number, so the look-ups of a missing ID
// still miss when the table grows.
constexpr std::uint32_t kUnusedId = qarvo3::FirstUnusedProtocolId();

// Owns copies of the texts, so a test can read a record long after the callback that delivered it
// has returned.
struct HostRecord {
    unsigned level;
    std::string message;
    std::string function;
    std::string file;
    std::uint32_t line;
    std::uint32_t column;
};

// user_data must point to a vector of HostRecord. The vector has no lock, so a test that logs from
// several threads has to silence the logger first.
void CollectRecord(const qarvo_log_record_t* record, void* user_data) {
    static_cast<std::vector<HostRecord>*>(user_data)->push_back(
        {record->level, record->message, record->function, record->file, record->line, record->column});
}

// Knows no service for any address, so classification in these tests never fails in the matcher
// and never gains a service from it.
int MatchNothing(const char*, uint32_t, const char*, uint32_t, uint32_t*, void*) { return QARVO_NOT_FOUND; }
int ServiceIdByName(const char* name, void*) { return std::strcmp(name, "mail") == 0 ? 42 : -1; }
// Plays the host's side of the name callback: it answers the length without writing a terminator,
// -1 for an ID it does not know and -7 when the name does not fit. ID 42 with a size of 3 gives
// -7, because "mail" needs 4.
int ServiceName(uint32_t id, char* buffer, uint32_t size, void*) {
    const std::string name = id == 42 ? "mail" : "";
    if (name.empty()) return -1;
    if (size < name.size()) return -7;
    std::memcpy(buffer, name.data(), name.size());
    return static_cast<int>(name.size());
}

// Gives each test an engine that logs at the lowest threshold into records_, with the three
// service callbacks set. The vector is a member, so it is still there for what the engine logs
// while TearDown destroys it.
class ApiTest : public ::testing::Test {
protected:
    // A further engine made through this function logs into the same records_, so its messages mix
    // with those of engine_.
    qarvo_engine_t* CreateEngine(const char* config = "", qarvo_log_level_t level = QARVO_LOG_LEVEL_TRACE) {
        logger_ = {CollectRecord, &records_, level};
        return qarvo_engine_create(config, &logger_);
    }
    void SetUp() override {
        engine_ = CreateEngine();
        ASSERT_NE(engine_, nullptr);
        ASSERT_EQ(qarvo_casb_callbacks_set(engine_, MatchNothing, ServiceIdByName, ServiceName, nullptr), QARVO_OK);
    }
    void TearDown() override { qarvo_engine_destroy(engine_); }

    // Compares level and whole text, and searches all records, so neither the order of messages
    // nor others in between matter to the caller.
    bool Logged(unsigned level, const std::string& text) const {
        for (const HostRecord& r : records_)
            if (r.level == level && r.message == text) return true;
        return false;
    }
    // Only the pointer's value is formatted, nothing is read through it, so the text can be
    // compared with the "this=" part of a message.
    std::string AddressOf(const void* p) const { return fmt::format("{}", fmt::ptr(p)); }

    std::vector<HostRecord> records_;
    qarvo_logger_t logger_{};
    qarvo_engine_t* engine_ = nullptr;
};

// Checks both translations of an internal result to a status. The configuration one keeps only 0
// and 1 apart and turns the rest into -6, while the general one has more values: result 4 becomes
// -2 in general but -6 for configuration. The row with 255 shows that a number far outside the
// others still gets a status.
TEST(StatusMapping, GeneralAndConfigurationMappings) {
    using qarvo3::Result;
    struct Case {
        unsigned result;
        int general;
        int configuration;
    };
    const std::array<Case, 11> cases = {{{0, 0, 0},   {1, -1, -1},  {2, -1, -6},  {3, -1, -6},
                                         {4, -2, -6}, {5, -6, -6},  {6, -3, -6},  {7, -4, -6},
                                         {8, -1, -6}, {9, -1, -6},  {255, -1, -6}}};
    for (const Case& c : cases) {
        // Names the row in a failure message, since the loop reports the same source line for each
        // row.
        SCOPED_TRACE(c.result);
        EXPECT_EQ(qarvo3::api::ToStatus(static_cast<Result>(c.result)), c.general);
        EXPECT_EQ(qarvo3::api::ToConfigStatus(static_cast<Result>(c.result)), c.configuration);
    }
}

// Covers the two ways to a record: a direct Log call with an empty location, and the QARVO_LOG
// macro, which supplies the place of the call.
TEST(HostLogger, RecordsCapTheLevelAndCarryTheLocation) {
    std::vector<HostRecord> records;
    const qarvo_logger_t host{CollectRecord, &records, 9};
    qarvo3::api::Logger logger(&host);
    EXPECT_EQ(logger.level, 5);  // a threshold above 5 is capped
    // The record's own level is capped like the threshold, so 9 reaches the host as 5. That also
    // lets it pass the threshold of 5.
    logger.Log(9, "capped", qarvo3::SourceLocation{});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 5u);
    EXPECT_EQ(records[0].function, "");
    EXPECT_EQ(records[0].file, "");
    EXPECT_EQ(records[0].line, 0u);

    // The threshold was capped at 5, which would hold back the level-3 message that follows.
    logger.SetLevel(0);
    QARVO_LOG(&logger, 3u, "at {}", "a site");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].level, 3u);
    EXPECT_EQ(records[1].message, "at a site");
    // Only the end of the path is compared, because its beginning depends on how the build names
    // its sources.
    EXPECT_THAT(records[1].file, EndsWith("api_test.cpp"));
    EXPECT_GT(records[1].line, 0u);
    EXPECT_FALSE(records[1].function.empty());  // the exact text differs between compilers
}

// Creation errors reach the host even with the threshold at OFF, as there is no engine yet whose
// level could be changed. File, function and line are part of what is checked: 34 for a null
// configuration, 46 for a creation that failed on its parameters. Moving code in the engine source
// must not change what the host receives here.
TEST(EngineCreation, ErrorsGoStraightToTheHostWithFixedLines) {
    std::vector<HostRecord> records;
    const qarvo_logger_t silent{CollectRecord, &records, QARVO_LOG_LEVEL_OFF};

    EXPECT_EQ(qarvo_engine_create(nullptr, &silent), nullptr);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 4u);
    EXPECT_EQ(records[0].message, "Configuration is empty.");
    EXPECT_EQ(records[0].function, "qarvo_engine_create");
    EXPECT_THAT(records[0].file, EndsWith("src/api/engine.cpp"));
    EXPECT_EQ(records[0].line, 34u);
    EXPECT_EQ(records[0].column, 0u);

    records.clear();
    EXPECT_EQ(qarvo_engine_create("no_such_parameter=1", &silent), nullptr);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Failed to create engine. Not found element with key [no_such_parameter]");
    EXPECT_EQ(records[0].line, 46u);

    records.clear();
    // Without a logger or without its callback no engine is created, and there is nobody to tell:
    // the null result is the only sign.
    const qarvo_logger_t no_callback{nullptr, &records, 0};
    EXPECT_EQ(qarvo_engine_create("", nullptr), nullptr);
    EXPECT_EQ(qarvo_engine_create("", &no_callback), nullptr);
    EXPECT_TRUE(records.empty());
}

// Uses a vector of its own, apart from the fixture's, so that the engine under test accounts for
// every record counted here.
TEST_F(ApiTest, LifeCycleMessagesNameTheEngine) {
    std::vector<HostRecord> records;
    const qarvo_logger_t info{CollectRecord, &records, QARVO_LOG_LEVEL_INFO};
    qarvo_engine_t* engine = qarvo_engine_create("", &info);
    ASSERT_NE(engine, nullptr);
    // At the INFO threshold creation writes exactly one record; anything more detailed is filtered
    // out.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "QARVO 3.0 Engine was created (this=" + AddressOf(engine) + ").");
    EXPECT_EQ(records[0].level, 2u);
    EXPECT_GT(records[0].line, 0u);
    // The destruction message is written during this call, so the vector has to outlive the
    // engine.
    qarvo_engine_destroy(engine);
    EXPECT_EQ(records.back().message, "QARVO Engine was destroyed (this=" + AddressOf(engine) + ").");
}

// The message about a new level has level 2 and is filtered by the level in force before the call.
// At threshold 3 the change to 1 is therefore silent, and at threshold 1 the change to 7 is
// written.
TEST_F(ApiTest, LogLevelIsTestedBeforeTheChangeAndCapped) {
    qarvo_engine_log_level_set(engine_, 3);
    records_.clear();
    EXPECT_EQ(qarvo_engine_log_level_set(engine_, 1), QARVO_OK);  // written at the old threshold 3
    EXPECT_TRUE(records_.empty());
    EXPECT_EQ(qarvo_engine_log_level_set(engine_, 7), QARVO_OK);
    ASSERT_EQ(records_.size(), 1u);
    // The text shows the 7 that was asked for, although the threshold that takes effect is the
    // capped 5.
    EXPECT_EQ(records_[0].message, "QARVO Engine sets log level to '7' (this=" + AddressOf(engine_) + ").");
    records_.clear();
    EXPECT_EQ(qarvo_protocol_id_get_byname(engine_, "nope"), QARVO_NOT_FOUND);  // a level-4 message
    EXPECT_TRUE(records_.empty());  // threshold 5 silences everything
}

// Follows one parameter through changes of type. It starts as an unsigned 18000, becomes the
// double 1.5, and then takes the text "2.25", which is read back as the double 2.25. Each getter
// answers only for the type the value has at that moment, so reading it as another type is an
// error and not a conversion.
TEST_F(ApiTest, ConfigurationThroughTheExportedFunctions) {
    const char* name = "sig_http1_field_size_limit";
    std::uint64_t u = 0;
    double d = 0;
    const char* text = nullptr;
    EXPECT_EQ(qarvo_engine_config_get_uint(engine_, name, &u), QARVO_OK);
    EXPECT_EQ(u, 18000u);
    EXPECT_EQ(qarvo_engine_config_get_string(engine_, name, &text), QARVO_ERROR);
    EXPECT_EQ(qarvo_engine_config_set_double(engine_, name, 1.5), QARVO_OK);
    EXPECT_EQ(qarvo_engine_config_get_double(engine_, name, &d), QARVO_OK);
    EXPECT_EQ(d, 1.5);
    // The same getter succeeded at the start of the test; setting a double has changed the
    // parameter's type.
    EXPECT_EQ(qarvo_engine_config_get_uint(engine_, name, &u), QARVO_ERROR);
    EXPECT_EQ(qarvo_engine_config_set_string(engine_, name, "2.25"), QARVO_OK);
    EXPECT_EQ(qarvo_engine_config_get_double(engine_, name, &d), QARVO_OK);
    EXPECT_EQ(d, 2.25);
    EXPECT_EQ(qarvo_engine_config_set_string(engine_, name, nullptr), QARVO_INVALID_ARGUMENT);

    records_.clear();
    // A refused change leaves two records: the error that the name is missing and the announcement
    // of the attempt with its value. Both are expected, in whichever order.
    EXPECT_EQ(qarvo_engine_config_set_uint(engine_, "nope", 1), QARVO_NOT_FOUND);
    EXPECT_TRUE(Logged(4, "Parameter 'nope' is not found: Not found element with key [nope]."));
    EXPECT_TRUE(Logged(2, "QARVO Engine sets parameter 'nope' to value '1' (this=" + AddressOf(engine_) + ")."));

    // The blanks around the equals sign belong to the test: they must end up in neither the name
    // nor the value.
    qarvo_engine_t* configured = CreateEngine("sig_http2_field_size_limit = 100");
    ASSERT_NE(configured, nullptr);
    EXPECT_EQ(qarvo_engine_config_get_uint(configured, "sig_http2_field_size_limit", &u), QARVO_OK);
    EXPECT_EQ(u, 100u);
    qarvo_engine_destroy(configured);
}

// ID 0 and the name "unknown" stand for each other among protocols and services. A name that is
// missing gives QARVO_NOT_FOUND, an ID that is missing gives a null pointer, and names are
// compared with their case.
TEST_F(ApiTest, IdAndNameLookUps) {
    EXPECT_EQ(qarvo_protocol_id_get_byname(engine_, "unknown"), 0);
    EXPECT_EQ(qarvo_protocol_id_get_byname(engine_, "ssh"), 9);
    EXPECT_EQ(qarvo_protocol_id_get_byname(engine_, "SSH"), QARVO_NOT_FOUND);
    EXPECT_TRUE(Logged(4, "Protocol with name 'SSH' is not found."));
    EXPECT_STREQ(qarvo_protocol_name_get_byid(engine_, 0), "unknown");
    EXPECT_STREQ(qarvo_protocol_name_get_byid(engine_, 9), "ssh");
    EXPECT_EQ(qarvo_protocol_name_get_byid(engine_, kUnusedId), nullptr);

    EXPECT_EQ(qarvo_service_id_get_byname(engine_, "unknown"), 0);
    // This answer comes from the host's ServiceIdByName; "unknown" has the ID 0 although that
    // callback would answer -1 for it.
    EXPECT_EQ(qarvo_service_id_get_byname(engine_, "mail"), 42);
    EXPECT_EQ(qarvo_service_id_get_byname(engine_, "other"), QARVO_NOT_FOUND);
    EXPECT_STREQ(qarvo_service_name_get_byid(engine_, 0), "unknown");
    EXPECT_EQ(qarvo_service_name_get_byid(engine_, 42), nullptr);  // no storage for host names

    EXPECT_EQ(qarvo_app_id_get_byname(engine_, "firefox"), 3);
    EXPECT_STREQ(qarvo_app_name_get_byid(engine_, 4), "opera");
    // The applications have the IDs 1 to 4, so 5 is the first one past the end.
    EXPECT_EQ(qarvo_app_name_get_byid(engine_, 5), nullptr);
}

// Does not use the fixture, because its SetUp would already have set the callbacks. Without them
// the engine can still answer for "unknown" by itself, and each other name counts as not found
// instead of failing.
TEST(ServiceLookUps, BeforeTheCallbacksOnlyUnknownIsKnown) {
    std::vector<HostRecord> records;
    const qarvo_logger_t logger{CollectRecord, &records, 0};
    qarvo_engine_t* engine = qarvo_engine_create("", &logger);
    EXPECT_EQ(qarvo_service_id_get_byname(engine, "unknown"), 0);
    EXPECT_EQ(qarvo_service_id_get_byname(engine, "mail"), QARVO_NOT_FOUND);
    qarvo_engine_destroy(engine);
}

// Packs ID and flag into one number, so application 1 with flag 0 is noted as 10 and application 2
// as 20. It answers 5 only on the second call, and only if application 1 came first and
// application 2 second, both with flag 0; a different order would let the enumeration run on and
// fail the test.
int CountApps(qarvo_engine_t*, uint32_t id, uint8_t flag, void* user_data) {
    auto* seen = static_cast<std::vector<std::uint32_t>*>(user_data);
    seen->push_back(id * 10 + flag);
    return seen->size() == 2 && id == 2 && flag == 0 && seen->front() == 10 ? 5 : 0;
}

// The first non-zero answer ends the enumeration and becomes its return value, so applications 3
// and 4 are not visited in the first half. A callback that answers 0 throughout sees all four, and
// the enumeration itself returns 0.
TEST_F(ApiTest, ApplicationEnumerationStopsAtTheFirstNonZeroAnswer) {
    std::vector<std::uint32_t> seen;
    EXPECT_EQ(qarvo_engine_app_foreach(engine_, CountApps, &seen), 5);
    EXPECT_THAT(seen, ElementsAre(10, 20));
    seen.clear();
    // A lambda without captures converts to the plain function pointer the interface takes, which
    // is why the vector travels through user_data.
    EXPECT_EQ(qarvo_engine_app_foreach(engine_, [](qarvo_engine_t*, uint32_t id, uint8_t, void* u) {
        static_cast<std::vector<std::uint32_t>*>(u)->push_back(id);
        return 0;
    }, &seen), 0);
    EXPECT_THAT(seen, ElementsAre(1, 2, 3, 4));
}

// One call of a list function with what it should leave behind. The three functions share a
// signature, so one test body serves them all.
struct ListCase {
    const char* name;
    int (*function)(const qarvo_engine_t*, char*, int, const uint32_t*, int);
    std::vector<std::uint32_t> ids;
    // Used both as the real length of the buffer and as the size passed to the function. A status
    // of 0 or more is the length of the text without its terminator.
    int size;
    int status;
    const char* text;  // the buffer afterwards, when the status says it is terminated
};

// Found by googletest through the type's namespace; without it a failure would print the struct as
// raw bytes.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class NameListTest : public ApiTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(NameListTest, JoinsNamesWithinTheBuffer) {
    const ListCase& c = GetParam();
    // The buffer is exactly as long as the size passed, so a write past it leaves the allocation
    // and a memory checker can notice. The '#' filling makes a missing terminator visible, which
    // zeros would hide.
    std::vector<char> buffer(static_cast<std::size_t>(std::max(c.size, 1)), '#');
    const std::uint32_t none = 0;  // a valid pointer for an empty list
    // data() of an empty vector may be null, and a null list would test the argument check instead
    // of the empty list.
    const std::uint32_t* ids = c.ids.empty() ? &none : c.ids.data();
    EXPECT_EQ(c.function(engine_, buffer.data(), c.size, ids, static_cast<int>(c.ids.size())), c.status);
    // Cases without a text make no claim about what an unsuccessful call left in the buffer.
    if (c.text != nullptr) {
        EXPECT_STREQ(buffer.data(), c.text);
    }
}

// The sizes sit around the edges. "unknown" has 7 characters: 8 bytes hold it with its terminator,
// 7 lack room for the terminator only (QARVO_NO_SPACE), and 6 cannot hold the name
// (QARVO_BUFFER_TOO_SMALL). Protocol lists are cut instead: "ssh.unknown" needs 12 bytes, and 11
// leave the terminated "ssh.unknow" with QARVO_NO_SPACE. An unknown ID keeps what was written
// before it, including the separator, as in "ssh.". Protocol and application lists refuse a size
// of 1 outright, for applications even when the list is empty.
INSTANTIATE_TEST_SUITE_P(
    Lists, NameListTest,
    ::testing::Values(
        ListCase{"ServiceUnknownFits", qarvo_services_to_buffer, {0}, 8, 7, "unknown"},
        ListCase{"ServiceTerminatorMissing", qarvo_services_to_buffer, {0}, 7, QARVO_NO_SPACE, nullptr},
        ListCase{"ServiceNameMissing", qarvo_services_to_buffer, {0}, 6, QARVO_BUFFER_TOO_SMALL, nullptr},
        ListCase{"ServicesJoined", qarvo_services_to_buffer, {0, 0}, 16, 15, "unknown.unknown"},
        ListCase{"ServicesTerminatorMissing", qarvo_services_to_buffer, {0, 0}, 15, QARVO_NO_SPACE, nullptr},
        ListCase{"ServiceFromHost", qarvo_services_to_buffer, {42, 0}, 16, 12, "mail.unknown"},
        ListCase{"ServiceHostTooSmall", qarvo_services_to_buffer, {42}, 3, QARVO_BUFFER_TOO_SMALL, nullptr},
        ListCase{"ServiceHostFails", qarvo_services_to_buffer, {41}, 16, QARVO_ERROR, nullptr},
        ListCase{"ServicesNone", qarvo_services_to_buffer, {}, 2, 0, ""},
        ListCase{"ProtocolsFit", qarvo_protocols_to_buffer, {9, 0}, 12, 11, "ssh.unknown"},
        ListCase{"ProtocolsCut", qarvo_protocols_to_buffer, {9, 0}, 11, QARVO_NO_SPACE, "ssh.unknow"},
        ListCase{"ProtocolUnknownId", qarvo_protocols_to_buffer, {9, kUnusedId}, 16, QARVO_NOT_FOUND, "ssh."},
        ListCase{"ProtocolsNone", qarvo_protocols_to_buffer, {}, 2, 0, ""},
        ListCase{"ProtocolsSizeOne", qarvo_protocols_to_buffer, {9}, 1, QARVO_INVALID_ARGUMENT, nullptr},
        ListCase{"AppsFit", qarvo_apps_to_buffer, {1, 3}, 15, 14, "chrome.firefox"},
        ListCase{"AppsSizeOne", qarvo_apps_to_buffer, {}, 1, QARVO_INVALID_ARGUMENT, nullptr},
        ListCase{"AppUnknownId", qarvo_apps_to_buffer, {5}, 8, QARVO_NOT_FOUND, ""}),
    [](const auto& p) { return std::string(p.param.name); });

// Separates three outcomes: a repeated toggle is a success without effect, a name or ID that has
// no signature to toggle is QARVO_NOT_FOUND, and the variants by tag or family answer QARVO_ERROR
// because they are not implemented.
TEST_F(ApiTest, SignatureTogglesAndTheirStatuses) {
    EXPECT_EQ(qarvo_engine_signature_enable_byname(engine_, "ssh"), QARVO_OK);
    EXPECT_EQ(qarvo_engine_signature_enable_byname(engine_, "ssh"), QARVO_OK);  // still one object
    EXPECT_EQ(qarvo_engine_signature_enable_byname(engine_, "tls"), QARVO_NOT_FOUND);
    EXPECT_TRUE(Logged(2, "QARVO Engine enables signature 'tls' (this=" + AddressOf(engine_) + ")."));
    EXPECT_TRUE(Logged(4, "Failed to enable protocol. Unknown protocol name: tls."));
    EXPECT_EQ(qarvo_engine_signature_enable_byid(engine_, kUnusedId), QARVO_NOT_FOUND);
    EXPECT_TRUE(Logged(4, "Failed to enable protocol. Unknown protocol ID: " + std::to_string(kUnusedId) + "."));
    // ID 0 has a name, "unknown", but no signature behind it, so it can be looked up and yet not
    // be toggled.
    EXPECT_EQ(qarvo_engine_signature_disable_byid(engine_, 0), QARVO_NOT_FOUND);
    EXPECT_EQ(qarvo_engine_signature_enable_bytag_byid(engine_, 1), QARVO_ERROR);
    EXPECT_EQ(qarvo_engine_signature_disable_bytag_byname(engine_, "t"), QARVO_ERROR);
    EXPECT_EQ(qarvo_engine_signature_enable_byfamily_byid(engine_, 1), QARVO_ERROR);
    EXPECT_EQ(qarvo_engine_signature_disable_byfamily_byname(engine_, "f"), QARVO_ERROR);
    EXPECT_TRUE(Logged(4, "Enabling/disabling signatures by tag is not implemented yet."));
    EXPECT_TRUE(Logged(4, "Enabling/disabling signatures by family is not implemented yet."));
    EXPECT_EQ(qarvo_engine_signature_disable_byname(engine_, "ssh"), QARVO_OK);
    EXPECT_EQ(qarvo_engine_signature_disable_byname(engine_, "ssh"), QARVO_OK);  // not enabled: no change
    EXPECT_EQ(qarvo_engine_signature_enable_all(engine_), QARVO_OK);
    EXPECT_EQ(qarvo_engine_signature_disable_all(engine_), QARVO_OK);
}

// Workers refer to the dissector objects, so all three ways of disabling are refused while one is
// alive. Enabling takes nothing away from a worker and stays possible.
TEST_F(ApiTest, DisablingIsRefusedWhileWorkersExist) {
    ASSERT_EQ(qarvo_engine_signature_enable_all(engine_), QARVO_OK);
    qarvo_worker_t* worker = qarvo_worker_create(engine_);
    ASSERT_NE(worker, nullptr);
    // Drops the records of the set-up, so the message found below can only come from the refused
    // calls.
    records_.clear();
    EXPECT_EQ(qarvo_engine_signature_disable_byname(engine_, "ssh"), QARVO_ERROR);
    EXPECT_EQ(qarvo_engine_signature_disable_byid(engine_, 9), QARVO_ERROR);
    EXPECT_EQ(qarvo_engine_signature_disable_all(engine_), QARVO_ERROR);
    EXPECT_TRUE(Logged(4, "Cannot disable signatures while 1 workers exist; destroy the workers first (this=" +
                              AddressOf(engine_) + ")."));
    EXPECT_EQ(qarvo_engine_signature_enable_byname(engine_, "ssh"), QARVO_OK);  // enabling stays allowed
    // The worker's destructor takes it off the shared count, and from then on the same call that
    // was refused succeeds.
    qarvo_worker_destroy(worker);
    EXPECT_EQ(qarvo_engine_signature_disable_all(engine_), QARVO_OK);
}

// Unimplemented functions still check their arguments first: a buffer size of 1 or a list of no
// IDs gives QARVO_INVALID_ARGUMENT, and only a well-formed call gets as far as QARVO_ERROR. A host
// can thus tell its own mistake from a missing feature.
TEST_F(ApiTest, ReservedFunctionsCheckTheirArguments) {
    char buffer[8] = {};
    const std::uint32_t ids[1] = {0};
    // There is no signature behind this pointer; it merely gives the call something other than
    // null.
    auto* fake = reinterpret_cast<const qarvo_signature_t*>(buffer);
    EXPECT_EQ(qarvo_signature_id_get(fake, nullptr), QARVO_ERROR);
    EXPECT_EQ(qarvo_engine_signature_get_byname(engine_, "ssh"), nullptr);
    EXPECT_EQ(qarvo_attr_to_buffer(engine_, buffer, 1, 0, 0, ids, 1), QARVO_INVALID_ARGUMENT);
    EXPECT_EQ(qarvo_attr_to_buffer(engine_, buffer, 8, 0, 0, ids, 1), QARVO_ERROR);
    EXPECT_EQ(qarvo_attr_to_buffer(engine_, buffer, 8, 0, 0, ids, 0), QARVO_INVALID_ARGUMENT);
    EXPECT_EQ(qarvo_engine_attr_register_byname(engine_, "a", nullptr), QARVO_INVALID_ARGUMENT);
    std::uint32_t id = 0;
    EXPECT_EQ(qarvo_engine_attr_register_byname(engine_, "a", &id), QARVO_ERROR);
    EXPECT_EQ(qarvo_family_id_get_byname(engine_, "f"), QARVO_ERROR);
}

// Adds a worker and one open flow to the engine, with ssh as the only signature the fixture
// enables. Tests that need more flows or workers create and destroy their own.
class FlowApiTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        ASSERT_EQ(qarvo_engine_signature_enable_byname(engine_, "ssh"), QARVO_OK);
        worker_ = qarvo_worker_create(engine_);
        ASSERT_NE(worker_, nullptr);
        flow_ = qarvo_flow_create(worker_, &tuple_);
        ASSERT_NE(flow_, nullptr);
    }
    void TearDown() override {
        // Flow, worker and engine go in the reverse of their creation: a flow is destroyed through
        // a worker, and a worker refers to the engine's dissectors. The flow is null if SetUp
        // stopped before creating it.
        if (flow_ != nullptr) qarvo_flow_destroy(worker_, flow_);
        qarvo_worker_destroy(worker_);
        ApiTest::TearDown();
    }
    // Hands over one payload and processes it at once. The worker keeps only a view of the bytes,
    // so they must live until this function returns, as the literals passed by the tests do.
    // Direction 0 is the request, 1 the response.
    int Feed(std::string_view bytes, std::uint8_t direction, const qarvo_result_t** result) {
        EXPECT_EQ(qarvo_worker_data_set(worker_, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                        static_cast<int>(bytes.size()), &ts_, direction),
                  QARVO_OK);
        return qarvo_worker_process(worker_, flow_, result);
    }

    qarvo_flow_tuple_t tuple_ = Ipv4Tuple(kSshPort);
    timespec_t ts_{};
    qarvo_worker_t* worker_ = nullptr;
    qarvo_flow_t* flow_ = nullptr;
};

// The tuple's protocol number decides: 1 (ICMP) is refused before a record is allocated, 17 (UDP)
// is accepted.
TEST_F(FlowApiTest, FlowCreationRefusesOtherIpProtocols) {
    const qarvo_flow_tuple_t icmp = Ipv4Tuple(kSshPort, 1);
    EXPECT_EQ(qarvo_flow_create(worker_, &icmp), nullptr);
    EXPECT_TRUE(Logged(4, "Invalid flow tuple: unsupported protocol 1"));
    const qarvo_flow_tuple_t udp = Ipv4Tuple(kSshPort, 17);
    qarvo_flow_t* flow = qarvo_flow_create(worker_, &udp);
    ASSERT_NE(flow, nullptr);
    // The fixture frees only flow_, so this one has to go here or the worker would report it as
    // still open.
    EXPECT_EQ(qarvo_flow_destroy(worker_, flow), QARVO_OK);
}

// A null pointer is accepted only together with length 0. Negative lengths, directions other than
// 0 and 1 and a missing timestamp are refused, although the worker does not use the timestamp's
// value.
TEST_F(FlowApiTest, DataSetChecksItsArguments) {
    const std::uint8_t byte = 'x';
    EXPECT_EQ(qarvo_worker_data_set(worker_, nullptr, 0, &ts_, 0), QARVO_OK);
    EXPECT_EQ(qarvo_worker_data_set(worker_, nullptr, 5, &ts_, 0), QARVO_INVALID_ARGUMENT);
    EXPECT_EQ(qarvo_worker_data_set(worker_, &byte, -1, &ts_, 0), QARVO_INVALID_ARGUMENT);
    EXPECT_EQ(qarvo_worker_data_set(worker_, &byte, 1, &ts_, 2), QARVO_INVALID_ARGUMENT);
    EXPECT_EQ(qarvo_worker_data_set(worker_, &byte, 1, nullptr, 0), QARVO_INVALID_ARGUMENT);
    EXPECT_EQ(qarvo_worker_header_set(worker_, nullptr, 0, &byte, 1, nullptr, 0), QARVO_OK);
    EXPECT_EQ(qarvo_worker_header_set(worker_, nullptr, 1, nullptr, 0, nullptr, 0), QARVO_INVALID_ARGUMENT);
}

TEST_F(FlowApiTest, ResultsOfANewFlowAreEmpty) {
    const qarvo_result_t* result = nullptr;
    // The result pointer is set even though nothing is classified, which gives the test the result
    // of an untouched flow.
    EXPECT_EQ(Feed("", 0, &result), QARVO_OK);  // an empty payload is not classified
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(*qarvo_result_flags_get(result), 0u);
    // An address that is never read through. Pointer and count start with values the call must
    // replace, so an output left unwritten cannot pass for an empty list.
    const std::uint32_t* ids = reinterpret_cast<const std::uint32_t*>(1);
    std::uint32_t count = 7;
    EXPECT_EQ(qarvo_result_protocols_get(result, &ids, &count), QARVO_OK);
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(qarvo_result_client_apps_get(result, &ids, &count), QARVO_OK);
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(qarvo_result_services_get(result, nullptr, &count), QARVO_INVALID_ARGUMENT);
    const qarvo_attr_t* attr = nullptr;
    const void* data = nullptr;
    void* it = nullptr;
    std::uint32_t u = 0;
    // One variable takes all three numeric outputs, since with no attribute to return only the
    // status is of interest.
    EXPECT_EQ(qarvo_result_attr_getnext(result, &attr, &u, &data, &u, &u, &it), QARVO_NO_MORE);
}

// One banner is not enough: after the request alone the classified bit is still clear, and the
// response in the same flow completes the answer. Data that comes later is reported with a level-4
// message, yet the call still succeeds, so the host need not stop feeding the flow to avoid an
// error status.
TEST_F(FlowApiTest, SshIsClassifiedAndTheResultIsFinal) {
    const qarvo_result_t* result = nullptr;
    EXPECT_EQ(Feed("SSH-2.0-OpenSSH_9.2p1\r\n", 0, &result), QARVO_OK);
    EXPECT_EQ(*qarvo_result_flags_get(result) & QARVO_RESULT_CLASSIFIED, 0u);
    EXPECT_EQ(Feed("SSH-2.0-OpenSSH_9.2p1\r\n", 1, &result), QARVO_OK);
    EXPECT_THAT(Protocols(result), ElementsAre(9u));
    EXPECT_EQ(*qarvo_result_flags_get(result), 0x6fu);  // everything set now, classified and offloaded
    EXPECT_THAT(ServerApps(result), ElementsAre(0u));
    records_.clear();
    EXPECT_EQ(Feed("more", 0, &result), QARVO_OK);
    EXPECT_TRUE(Logged(4, "Classifying data that is already fully classified or offloaded."));
}

TEST_F(FlowApiTest, DecryptedSwitchNeedsATlsLayerAndIsOneWay) {
    // The flow has seen no data and so has no TLS layer to look beneath. The classifier refuses
    // the switch, and because flags are stored only after it succeeds, they still read 0.
    EXPECT_EQ(qarvo_flow_flags_set(worker_, flow_, QARVO_FLOW_FLAG_DECRYPTED), QARVO_ERROR);
    EXPECT_EQ(*qarvo_flow_flags_get(worker_, flow_), 0u);
    // The worker examines only the decrypted bit, so 0x100 is stored and read back unchanged.
    EXPECT_EQ(qarvo_flow_flags_set(worker_, flow_, 0x100), QARVO_OK);  // other bits are the host's
    EXPECT_EQ(*qarvo_flow_flags_get(worker_, flow_), 0x100u);
}

TEST_F(FlowApiTest, DestroyingAWorkerWithOpenFlowsReportsThem) {
    qarvo_worker_t* other = qarvo_worker_create(engine_);
    qarvo_flow_t* a = qarvo_flow_create(other, &tuple_);
    qarvo_flow_t* b = qarvo_flow_create(other, &tuple_);
    records_.clear();
    // Destroying the worker does not free its flows: a and b remain valid and still have to be
    // destroyed.
    qarvo_worker_destroy(other);
    EXPECT_TRUE(Logged(4, "Memory leak detected. QARVO Worker was destroyed but there are still 2 opened flows."));
    // Freed through another worker only so that the test does not leak them.
    qarvo_flow_destroy(worker_, a);
    // worker_ counts only flow_, so closing a takes its count from 1 to 0. This call, and the one
    // for flow_ in TearDown, then find 0 and leave it there.
    qarvo_flow_destroy(worker_, b);
}

// Flows destroyed through a worker they do not belong to are freed (ASan sees a leak otherwise),
// and that worker's count of open flows never wraps below zero.
TEST_F(FlowApiTest, FlowsDestroyedThroughAnotherWorkerNeverWrapItsCount) {
    qarvo_worker_t* owner = qarvo_worker_create(engine_);
    qarvo_worker_t* stranger = qarvo_worker_create(engine_);
    qarvo_flow_t* a = qarvo_flow_create(owner, &tuple_);
    qarvo_flow_t* b = qarvo_flow_create(owner, &tuple_);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The stranger has opened nothing, so its count is 0 before both calls and must still be 0
    // after them. A count that wrapped would be a huge number and show up as a report of open
    // flows.
    EXPECT_EQ(qarvo_flow_destroy(stranger, a), QARVO_OK);
    EXPECT_EQ(qarvo_flow_destroy(stranger, b), QARVO_OK);
    records_.clear();
    qarvo_worker_destroy(stranger);
    for (const HostRecord& r : records_) EXPECT_EQ(r.message.find("opened flows"), std::string::npos) << r.message;
    // Goes last on purpose: the owner still counts 2 flows and logs the very message the loop
    // above must not find.
    qarvo_worker_destroy(owner);
}

TEST_F(FlowApiTest, DebugMessageDumpsThePayload) {
    records_.clear();
    const qarvo_result_t* result = nullptr;
    EXPECT_EQ(Feed("SSH-2.0-x\r\n", 0, &result), QARVO_OK);
    ASSERT_FALSE(records_.empty());
    // Process writes this message before it calls the classifier, so it is the first record after
    // the clear. The hexadecimal bytes 53 53 48 2d are "SSH-".
    EXPECT_THAT(records_.front().message,
                StartsWith("Process data for flow [Client 10.77.0.1:40000 -> Server 10.77.0.2:22] in Request "
                           "direction:\n0000  53 53 48 2d"));
}

// Twenty bytes make one full line and one of 4 bytes. The short line is padded with 50 - 3 * 4 =
// 38 spaces, which puts its text below that of the full line; the text also has a gap after the
// eighth character.
TEST(DebugFormats, HexDumpLinesUpItsTextColumn) {
    std::vector<std::uint8_t> bytes(20);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>('a' + i);
    // Not printable, so it appears as 01 in the hexadecimal part and as a dot in the text.
    bytes[3] = 0x01;
    const std::string dump = qarvo3::HexDump(bytes);
    EXPECT_EQ(dump,
              "0000  61 62 63 01 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70   abc.efgh ijklmnop\n"
              "0010  71 72 73 74 " + std::string(38, ' ') + "qrst");
    // Each line but the first writes the newline in front of itself, so a payload that ends
    // exactly at a line's end gets none.
    EXPECT_EQ(qarvo3::HexDump(std::span(bytes).first(16)).back(), 'p');  // no trailing newline
    EXPECT_EQ(qarvo3::HexDump({}), "");
}

// The dump shows the first 256 bytes, then the total length: a message never grows with the payload.
TEST(DebugFormats, HexDumpShowsAtMostItsBound) {
    const std::vector<std::uint8_t> bytes(1000, 0x41);
    const std::string dump = qarvo3::HexDump(bytes);
    // 256 bytes fill 16 lines with 15 newlines between them, and the line with the total adds the
    // sixteenth.
    EXPECT_EQ(16, std::count(dump.begin(), dump.end(), '\n'));
    EXPECT_THAT(dump, StartsWith("0000  41"));
    EXPECT_THAT(dump, EndsWith("\n... (1000 bytes)"));
    // A payload of exactly the bound is shown whole and must not claim that something was left
    // out.
    EXPECT_EQ(std::string::npos, qarvo3::HexDump(std::span(bytes).first(256)).find("..."));
}

// Mixes the two versions in one tuple, since each address is formatted by its own version. Fifteen
// zero bytes and a final 1 shorten to ::1, and the brackets keep the colons of the address apart
// from the one before the port.
TEST(DebugFormats, TuplesPrintIpv4AndIpv6) {
    qarvo_flow_tuple_t tuple = Ipv4Tuple(kSshPort);
    tuple.server.version = 6;
    std::memset(tuple.server.address.ipv6, 0, 16);
    tuple.server.address.ipv6[15] = 1;
    tuple.server_port = 443;
    EXPECT_EQ(qarvo3::FormatTuple(tuple), "[Client 10.77.0.1:40000 -> Server [::1]:443]");
}

// Each thread has its own worker, as a worker serves one thread at a time, while both share the
// engine and its dissectors. They also create and destroy their workers at the same time, which
// exercises the shared atomic count.
TEST_F(ApiTest, TwoWorkersClassifyOnTwoThreadsAtOnce) {
    ASSERT_EQ(qarvo_engine_signature_enable_byname(engine_, "ssh"), QARVO_OK);
    // Both threads would otherwise append to records_ through the callback, and the vector has no
    // lock.
    qarvo_engine_log_level_set(engine_, QARVO_LOG_LEVEL_OFF);
    auto classify_many = [this](int* classified) {
        qarvo_worker_t* worker = qarvo_worker_create(engine_);
        const qarvo_flow_tuple_t tuple = Ipv4Tuple(kSshPort);
        const timespec_t ts{};
        const std::string line = "SSH-2.0-x\r\n";
        for (int i = 0; i < 200; ++i) {
            // A flow's result is final once both banners are seen, so every round needs a new flow
            // to classify again.
            qarvo_flow_t* flow = qarvo_flow_create(worker, &tuple);
            const qarvo_result_t* result = nullptr;
            for (std::uint8_t direction : {0, 1}) {
                qarvo_worker_data_set(worker, reinterpret_cast<const std::uint8_t*>(line.data()),
                                      static_cast<int>(line.size()), &ts, direction);
                qarvo_worker_process(worker, flow, &result);
            }
            // Read before the flow is destroyed, because the result lies inside the flow's record.
            if (Protocols(result) == IdList{9}) ++*classified;
            qarvo_flow_destroy(worker, flow);
        }
        qarvo_worker_destroy(worker);
    };
    int first = 0;
    int second = 0;
    // Each thread writes only its own counter, and both counters are read after the joins, so they
    // need no synchronisation of their own.
    std::thread a(classify_many, &first);
    std::thread b(classify_many, &second);
    a.join();
    b.join();
    EXPECT_EQ(first, 200);
    EXPECT_EQ(second, 200);
}

}  // namespace
