#include "flow_table.h"

#include <gtest/gtest.h>

namespace qarvo_pcap {
namespace {

FlowKey Key(std::uint32_t client, std::uint16_t port, Transport transport = Transport::Tcp) {
    FlowKey key{transport, {}, {}};
    key.low.bytes = {10, static_cast<std::uint8_t>(client >> 16), static_cast<std::uint8_t>(client >> 8),
                     static_cast<std::uint8_t>(client)};
    key.low.port = port;
    key.high.bytes = {10, 99, 0, 1};
    key.high.port = 443;
    return key;
}

TEST(FlowTable, FindsEveryKeyAcrossGrowth) {
    FlowTable table;
    constexpr std::uint32_t kFlows = 50000;  // many times the first size
    for (std::uint32_t i = 0; i < kFlows; ++i) {
        ASSERT_EQ(FlowTable::kNone, table.Find(Key(i, 40000)));
        table.Set(Key(i, 40000), i);
    }
    EXPECT_EQ(kFlows, table.Size());
    for (std::uint32_t i = 0; i < kFlows; ++i) ASSERT_EQ(i, table.Find(Key(i, 40000)));
    // Keys that differ in one field only are other flows.
    EXPECT_EQ(FlowTable::kNone, table.Find(Key(7, 40001)));
    EXPECT_EQ(FlowTable::kNone, table.Find(Key(7, 40000, Transport::Udp)));
}

TEST(FlowTable, SetReplacesTheIndexOfAKnownKey) {
    FlowTable table;
    EXPECT_EQ(FlowTable::kNone, table.Find(Key(1, 1)));
    table.Set(Key(1, 1), 3);
    table.Set(Key(1, 1), 9);  // a tuple used again by a new connection
    EXPECT_EQ(9u, table.Find(Key(1, 1)));
    EXPECT_EQ(1u, table.Size());
}

}  // namespace
}  // namespace qarvo_pcap
