#pragma once

#include <cstdint>
#include <set>
#include <string_view>

#include <gtest/gtest.h>

#include "hyperscan/hyperscan.h"
#include "support/bytes.h"

namespace qarvo3::testing {

// Every id one scan of the payload reports; the scratch is grown to fit the scanner first.
inline std::set<std::uint32_t> ScannedIds(const HyperscanScanner& scanner, HyperscanScratchPtr& scratch,
                                          std::string_view payload) {
    scanner.AllocateScratch(scratch);
    std::set<std::uint32_t> ids;
    HyperscanScanner::Handler handler = [&ids](std::uint32_t id) {
        ids.insert(id);
        return 0;
    };
    EXPECT_EQ(Result::Success, scanner.Scan(AsData(payload), scratch, handler));
    return ids;
}

}  // namespace qarvo3::testing
