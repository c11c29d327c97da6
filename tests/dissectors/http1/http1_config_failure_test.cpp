// A LibHTP configuration that cannot be made: this program puts its own htp_config_create in
// front of LibHTP's, so that it can fail on demand.
#include <dlfcn.h>
#include <htp/htp.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "dissectors/http1/dissector.h"
#include "support/capturing_logger.h"

namespace {
bool failConfigCreation = false;
}  // namespace

extern "C" htp_cfg_t* htp_config_create(void) {
    using Create = htp_cfg_t* (*)();
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "htp_config_create"));
    return failConfigCreation ? nullptr : real();
}

namespace qarvo3::http1 {
namespace {

int MatchNothing(const char*, std::uint32_t, const char*, std::uint32_t, std::uint32_t*, void*) { return -6; }

class ConfigFailureTest : public ::testing::Test {
protected:
    void TearDown() override { failConfigCreation = false; }

    std::shared_ptr<qarvo3::testing::CapturingLogger> logger_ = std::make_shared<qarvo3::testing::CapturingLogger>();
    CasbClassifier::Ptr casb_ = std::make_shared<CasbClassifier>(&MatchNothing, nullptr, nullptr);
};

TEST_F(ConfigFailureTest, ConstructorThrowsInsteadOfParsingWithoutConfiguration) {
    failConfigCreation = true;
    EXPECT_THROW(Dissector(kDefaultFieldSizeLimit, casb_, logger_), std::runtime_error);
    EXPECT_TRUE(logger_->Has(4, "Unable to create the LibHTP configuration of the http1 dissector."));
}

TEST_F(ConfigFailureTest, NewLimitWithoutConfigurationKeepsTheOldOne) {
    Dissector dissector(kDefaultFieldSizeLimit, casb_, logger_);
    failConfigCreation = true;
    EXPECT_EQ(Result::Failed, dissector.SetConfigParameter("http1_field_size_limit", std::uint64_t{5000}));
    failConfigCreation = false;
    std::any value;
    ASSERT_EQ(Result::Success, dissector.GetConfigParameter("http1_field_size_limit", value));
    EXPECT_EQ(18000u, std::any_cast<std::uint64_t>(value));
}

}  // namespace
}  // namespace qarvo3::http1
