// Letter case is folded in ASCII: a host in a Turkish locale, where toupper('i') is not 'I',
// gets the same results as in the C locale.
#include <clocale>
#include <memory>

#include <gtest/gtest.h>

#include "line_protocols.h"

namespace qarvo3::testing {
namespace {

class TurkishLocale : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::setlocale(LC_ALL, "tr_TR.ISO-8859-9") == nullptr) GTEST_SKIP() << "no Turkish locale";
        ASSERT_NE('I', std::toupper('i')) << "the locale folds i differently";
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(TurkishLocale, LowerCaseCommandsWithAnIAreAccepted) {
    const Exchange exchanges[] = {
        {{kServer, "220 ready\r\n"}, {kClient, "site help\r\n"}, {kServer, "214 ok\r\n"}},
        {{kServer, "220 ready\r\n"}, {kClient, "ehlo client\r\n"}, {kServer, "250-mail\r\n250 size\r\n"}},
        {{kServer, "* ok ready\r\n"}, {kClient, "a1 login someone secret\r\n"}},
        {{kServer, "+ok ready\r\n"}, {kClient, "list\r\n"}},
    };
    const std::vector<LineProtocol> protocols = LineProtocols();
    for (std::size_t i = 0; i < protocols.size(); ++i) {
        SCOPED_TRACE(protocols[i].name);
        const std::unique_ptr<IDissector> dissector = protocols[i].Make();
        EXPECT_EQ(Result::Finished, RunExchange(*dissector, exchanges[i]).last);
    }
}

}  // namespace
}  // namespace qarvo3::testing
