#pragma once

// The checks of what a dissector says of itself: its registry record, its one content pattern
// and the alternative of its per-flow state; and its answers to keys and attributes it lacks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classifier/dissector.h"
#include "support/capturing_logger.h"
#include "support/settings_checks.h"

namespace qarvo3::testing {

struct ExpectedIdentity {
    DissectorInfo info;
    std::vector<std::uint16_t> ports;
    ContentPattern pattern;
    std::size_t context_index = 0;
};

// info: what the dissector class's GetDissectorInfo answers.
inline void ExpectIdentity(const IDissector& dissector, const DissectorInfo& info, const ExpectedIdentity& want) {
    EXPECT_EQ(want.info.id, info.id);
    EXPECT_EQ(want.info.name, info.name);
    EXPECT_EQ(want.info.long_name, info.long_name);
    EXPECT_EQ(want.info.family, info.family);
    EXPECT_EQ(want.info.tags, info.tags);
    EXPECT_EQ(want.info.id, dissector.GetProtocolId());
    EXPECT_EQ(want.info.name, dissector.GetName());

    const Signature& signature = dissector.GetSignature();
    EXPECT_EQ(want.ports, signature.ports);
    ASSERT_EQ(1u, signature.patterns.size());
    EXPECT_EQ(want.pattern.expression, signature.patterns[0].expression);
    EXPECT_EQ(want.pattern.direction, signature.patterns[0].direction);
    EXPECT_EQ(want.pattern.key, signature.patterns[0].key);
    EXPECT_EQ(want.context_index, dissector.CreateParserContext().index());
}

// The texts the dissector logs at level 4 for an unknown key and for attributes.
struct MissingKeyMessages {
    std::string get;
    std::string set;
    std::string attributes;
};

// An unknown key and any attribute give NotFound, each with its message.
inline void ExpectMissing(IDissector& dissector, const CapturingLogger& logger, std::string_view key,
                          const MissingKeyMessages& want) {
    ExpectSettings(dissector, {.logger = &logger,
                               .missing = {{std::string(key), want.get, want.set}},
                               .attributes = MissingAttributes{{"version"}, want.attributes}});
}

}  // namespace qarvo3::testing
