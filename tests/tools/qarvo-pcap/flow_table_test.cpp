#include "flow_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace qarvo_pcap {
namespace {

// Flows kept by the test: a flow is its key, and a hash that may collide on purpose.
struct Flows {
    std::vector<std::uint64_t> keys;
    FlowTable table;

    std::uint32_t* Find(std::uint64_t key, std::uint64_t hash) {
        return table.Find(hash, [&](std::uint32_t index) { return keys[index] == key; });
    }
    void Add(std::uint64_t key, std::uint64_t hash) {
        table.Insert(hash, static_cast<std::uint32_t>(keys.size()));
        keys.push_back(key);
    }
};

std::uint64_t Spread(std::uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }

TEST(FlowTable, FindsEveryFlowAcrossGrowth) {
    Flows flows;
    constexpr std::uint64_t kFlows = 50000;  // many times the first size
    for (std::uint64_t key = 0; key < kFlows; ++key) {
        ASSERT_FALSE(flows.Find(key, Spread(key)));
        flows.Add(key, Spread(key));
    }
    EXPECT_EQ(kFlows, flows.table.Size());
    for (std::uint64_t key = 0; key < kFlows; ++key) {
        const std::uint32_t* slot = flows.Find(key, Spread(key));
        ASSERT_TRUE(slot);
        ASSERT_EQ(key, *slot);
    }
}

// Flows whose hashes are equal, or equal in the half the table goes by, are told apart by the
// caller's test, and the low half (the worker's choice, the same for all of a worker's flows)
// does not crowd them.
TEST(FlowTable, CollidingHashesAreToldApartByTheFlow) {
    Flows flows;
    for (std::uint64_t key = 0; key < 100; ++key) flows.Add(key, 42);
    for (std::uint64_t key = 100; key < 20000; ++key) flows.Add(key, Spread(key) << 3 | 5);
    for (std::uint64_t key = 0; key < 20000; ++key) {
        const std::uint32_t* slot = flows.Find(key, key < 100 ? 42 : Spread(key) << 3 | 5);
        ASSERT_TRUE(slot);
        ASSERT_EQ(key, *slot);
    }
    EXPECT_FALSE(flows.Find(100000, 42));
}

TEST(FlowTable, AFoundSlotTakesTheNextFlowOfItsKey) {
    Flows flows;
    flows.Add(7, Spread(7));
    flows.keys.push_back(7);  // a new connection on the same tuple
    *flows.Find(7, Spread(7)) = 1;
    EXPECT_EQ(1u, *flows.Find(7, Spread(7)));
    EXPECT_EQ(1u, flows.table.Size());
}

}  // namespace
}  // namespace qarvo_pcap
