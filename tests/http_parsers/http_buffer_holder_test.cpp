/*
 * Checks how long the texts kept by the holder stay readable through the views it hands out. Texts
 * and match values saved under a transaction id last until that id is released, temporary ones
 * until ClearBufferList. The tests take views first, then insert, release or move, and read the
 * views again, so a stored text that changed its address would show.
 */
#include "http_parsers/src/http_buffer_holder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parsers {
namespace {

std::string Text(net::Data data) { return std::string(net::AsText(data)); }

TEST(HttpBufferHolderTest, UnknownTransactionYieldsEmptyViews) {
    HttpBufferHolder holder;
    holder.Release(42);  // nothing to release: no effect
    EXPECT_TRUE(holder.Get(42, net::Direction::Request, common::HttpBuffer::Uri).empty());
    EXPECT_TRUE(holder.Get(42, net::Direction::Response, common::HttpBuffer::Body).empty());
    EXPECT_TRUE(holder.GetMatchValues(42).empty());
}

TEST(HttpBufferHolderTest, SlotOutOfRangeYieldsEmptySpan) {
    HttpBufferHolder holder;
    // Gives transaction 1 a record, so the empty result comes from the slot number and not from an
    // unknown id.
    holder.SaveString("x", 1);
    for (const int slot : {15, 16, 255}) {
        SCOPED_TRACE(slot);
        EXPECT_TRUE(holder.Get(1, net::Direction::Request, static_cast<common::HttpBuffer>(slot)).empty());
        EXPECT_TRUE(holder.Get(1, net::Direction::Response, static_cast<common::HttpBuffer>(slot)).empty());
    }
}

TEST(HttpBufferHolderTest, ViewsOfOneTransactionSurviveReleaseOfAnother) {
    HttpBufferHolder holder;
    // Short texts live inside the string objects: they must not move when records are inserted.
    const std::string_view seven = holder.SaveString("seven", 7);
    // Ids 3 and 5 come after 7, so storage kept in id order would have to shift the record of 7 to
    // make room.
    const std::string_view three = holder.SaveString("three", 3);
    const std::string_view five = holder.SaveString("five", 5);
    std::vector<std::string_view> many;
    // A hundred more texts for the same transaction make its list grow many times while "seven" is
    // still viewed.
    for (int i = 0; i < 100; ++i) many.push_back(holder.SaveString("t" + std::to_string(i), 7));
    EXPECT_EQ("three", three);
    // From here on `three` and `five` point to freed texts and must not be read, which is why
    // "three" is compared above.
    holder.Release(3);
    holder.Release(5);
    EXPECT_EQ("seven", seven);
    EXPECT_EQ("t0", many.front());
    EXPECT_EQ("t99", many.back());
    (void)five;
}

TEST(HttpBufferHolderTest, TemporaryTextsLiveUntilClearBufferList) {
    HttpBufferHolder holder;
    const std::string_view first = holder.SaveTemporaryString("first");
    const net::Data bytes = holder.SaveTemporaryBuffer({'a', 'b', 'c'});
    const std::string_view kept = holder.SaveString("kept", 1);
    // Lengths run from 0 to 39, which takes in empty texts, short ones kept inside the string
    // object and longer ones on the heap.
    for (int i = 0; i < 200; ++i) holder.SaveTemporaryString(std::string(i % 40, 'x'));
    for (int i = 0; i < 200; ++i) holder.SaveTemporaryBuffer(std::vector<std::uint8_t>(i % 40, 1));
    EXPECT_EQ("first", first);
    EXPECT_EQ("abc", Text(bytes));
    // Ends the life of `first` and `bytes`; only `kept` may be read afterwards.
    holder.ClearBufferList();
    EXPECT_EQ("kept", kept);  // transaction texts outlive the temporary ones
}

TEST(HttpBufferHolderTest, MatchValuesBelongToTheirTransaction) {
    HttpBufferHolder holder;
    holder.AddMatchValue(4, {1, 2, 3});
    holder.AddMatchValue(4, {4, 5, 6});
    ASSERT_EQ(2u, holder.GetMatchValues(4).size());
    EXPECT_EQ(6u, holder.GetMatchValues(4).back().third);
    EXPECT_TRUE(holder.GetMatchValues(5).empty());
    holder.Release(4);
    EXPECT_TRUE(holder.GetMatchValues(4).empty());
}

TEST(HttpBufferHolderTest, MoveTakesEverythingOver) {
    HttpBufferHolder holder;
    const std::string_view saved = holder.SaveString("saved", 9);
    const std::string_view temporary = holder.SaveTemporaryString("temporary");
    holder.AddMatchValue(9, {7, 8, 9});

    HttpBufferHolder moved(std::move(holder));
    // The old views must still hold: a move that hands over the storage keeps the addresses, while
    // moving string by string would change those of short texts.
    EXPECT_EQ("saved", saved);
    EXPECT_EQ("temporary", temporary);
    EXPECT_EQ(1u, moved.GetMatchValues(9).size());
    EXPECT_TRUE(holder.GetMatchValues(9).empty());  // NOLINT: the moved-from holder is empty

    HttpBufferHolder assigned;
    assigned = std::move(moved);
    EXPECT_EQ("saved", saved);
    EXPECT_EQ(1u, assigned.GetMatchValues(9).size());
    EXPECT_TRUE(moved.GetMatchValues(9).empty());  // NOLINT
}

}  // namespace
}  // namespace parsers
