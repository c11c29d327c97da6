/*
 * Replays short sequences of updates on a fresh ClassificationResult and compares the protocols,
 * services, applications, flags and provisional protocol left at the end. The updates are stored
 * as closures, so one table row can spell out several processing calls, with the flags cleared
 * between them while the other fields carry over.
 */
#include "classifier/classification_result.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qarvo3 {
namespace {

using ::testing::ElementsAreArray;
using Op = std::function<void(ClassificationResult&)>;

constexpr std::uint64_t kProtocols = ClassificationResult::kProtocolsChanged;
constexpr std::uint64_t kServices = ClassificationResult::kServicesChanged;
constexpr std::uint64_t kClientApps = ClassificationResult::kClientAppsChanged;
constexpr std::uint64_t kServerApps = ClassificationResult::kServerAppsChanged;
// Finish raises both bits; MarkClassified raises just the first.
constexpr std::uint64_t kEnded = ClassificationResult::kClassified | ClassificationResult::kOffloaded;

// The id is captured by value because the closure runs long after this function has returned.
Op Protocol(ProtocolId id) { return [id](ClassificationResult& r) { r.AddProtocol(id); }; }
// The next protocol settles a provisional one: after 10 and provisional 4, protocol 3 gives {10,
// 3}, while confirming 4 with 4 changes no entry and raises no flag.
Op Provisional(ProtocolId id) { return [id](ClassificationResult& r) { r.AddProvisionalProtocol(id); }; }
// Compares with the first entry only: on {1, 2}, setting 1 leaves the list and flags alone, but
// setting 2 replaces the list with {2}.
Op SetService(ServiceId id) { return [id](ClassificationResult& r) { r.SetService(id); }; }
Op AddService(ServiceId id) { return [id](ClassificationResult& r) { r.AddService(id); }; }
Op Client(ApplicationId id) { return [id](ClassificationResult& r) { r.SetClientApplication(id); }; }
// Fills only what is still empty with 0 and flags only what it filled; a provisional entry stays
// in the list but is no longer provisional.
Op Finish() { return [](ClassificationResult& r) { r.Finish(); }; }
Op MarkClassified() { return [](ClassificationResult& r) { r.MarkClassified(); }; }
// What the classifier does at the start of each processing call.
Op NextCall() { return [](ClassificationResult& r) { r.flags = 0; }; }

struct UpdateCase {
    const char* name;
    std::vector<Op> ops;
    std::vector<ProtocolId> protocols;
    std::vector<ServiceId> services;
    // Unset and 0 differ: {} means no application was given, 0 is what Finish stores.
    std::optional<ApplicationId> client;
    std::optional<ApplicationId> server;
    // Compared exactly, and covers only the updates after the last NextCall.
    std::uint64_t flags;
    std::optional<ProtocolId> provisional;
};
// GoogleTest finds this by argument lookup; without it a failure would dump the raw bytes of the
// case.
void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class ClassificationResultTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(ClassificationResultTest, AppliesTheUpdateRules) {
    const UpdateCase& c = GetParam();
    ClassificationResult r;
    for (const Op& op : c.ops) op(r);
    EXPECT_THAT(r.protocols, ElementsAreArray(c.protocols));
    EXPECT_THAT(r.services, ElementsAreArray(c.services));
    EXPECT_EQ(c.client, r.client_application);
    EXPECT_EQ(c.server, r.server_application);
    EXPECT_EQ(c.flags, r.flags);
    EXPECT_EQ(c.provisional, r.provisional_protocol);
}

const UpdateCase kUpdateCases[] = {
    {"ProvisionalConfirmedBySameId", {Provisional(4), NextCall(), Protocol(4)}, {4}, {}, {}, {}, 0, {}},
    {"ProvisionalReplacedByOtherId",
     {Protocol(10), Provisional(4), NextCall(), Protocol(3)}, {10, 3}, {}, {}, {}, kProtocols, {}},
    {"ProvisionalStaysUntilNextProtocol", {Protocol(10), Provisional(4)}, {10, 4}, {}, {}, {}, kProtocols, 4},
    {"FinishOnEmpty", {Finish()}, {0}, {0}, 0, 0, kProtocols | kServices | kClientApps | kServerApps | kEnded, {}},
    {"FinishAfterProtocol",
     {Protocol(2), NextCall(), Finish()}, {2}, {0}, 0, 0, kServices | kClientApps | kServerApps | kEnded, {}},
    {"FinishKeepsProvisionalEntry",
     {Protocol(10), Provisional(4), Client(1), NextCall(), Finish()}, {10, 4}, {0}, 1, 0,
     kServices | kServerApps | kEnded, {}},
    {"SetServiceTwice", {SetService(7), NextCall(), SetService(7)}, {}, {7}, {}, {}, 0, {}},
    {"SetServiceKeepsSameFirstEntry", {AddService(1), AddService(2), NextCall(), SetService(1)}, {}, {1, 2}, {}, {}, 0, {}},
    {"SetServiceReplacesTheList", {AddService(1), AddService(2), NextCall(), SetService(2)}, {}, {2}, {}, {}, kServices, {}},
    {"AddServiceAppendsDuplicates", {AddService(5), AddService(5)}, {}, {5, 5}, {}, {}, kServices, {}},
    {"ProtocolsGrowPastInlineRoom", {Protocol(1), Protocol(2), Protocol(3)}, {1, 2, 3}, {}, {}, {}, kProtocols, {}},
    {"ApplicationOverwritten", {Client(1), NextCall(), Client(3)}, {}, {}, 3, {}, kClientApps, {}},
    {"MarkClassifiedSetsOnlyClassified", {MarkClassified()}, {}, {}, {}, {}, ClassificationResult::kClassified, {}},
};
// The names become test name suffixes, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Classifier, ClassificationResultTest, ::testing::ValuesIn(kUpdateCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qarvo3
