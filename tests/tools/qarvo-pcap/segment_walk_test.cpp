/*
 * Checks that cutting a capture into segments and walking them with several walkers gives exactly
 * what one Cursor sees from start to end. OneWalk() records the expected frames of each owner, the
 * record count and the damage; ExpectSameAsOneWalk() repeats WalkSegments() over many segment
 * sizes and walker counts and compares all three. The captures hold decoy records inside frames
 * and, in one test, a damaged tail, so that guessed segment starts can be wrong.
 */
#include "segment_walk.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pcap_bytes.h"

namespace qarvo_pcap {
namespace {

// The index counts records over the whole file, including those without an owner, and the offset
// is where the record starts.
struct Seen {
    std::uint64_t index;
    std::size_t offset;
    bool operator==(const Seen&) const = default;
};

// Frames go to the owner their first byte names; a frame starting with 'x' has none.
constexpr std::size_t kOwners = 3;
std::optional<std::size_t> OwnerByFirstByte(std::span<const std::uint8_t> frame) {
    if (frame.empty() || frame[0] == 'x') return std::nullopt;
    // 'a' is 97, so it goes to owner 1, 'b' to owner 2 and 'c' to owner 0.
    return frame[0] % kOwners;
}

class SegmentWalkTest : public ::testing::Test {
protected:
    // A frame whose payload is a run of small records that look sound: a walk that guesses a
    // start inside it is wrong.
    static std::string Decoy(char owner) {
        testing::PcapBytes records;
        for (int i = 0; i < 12; ++i) records.Record("dd");
        // The owner's letter stays in front, so the frame is still handed to that owner.
        return owner + records.bytes;
    }
    // Records of many sizes, owners and decoys.
    void ManyRecords() {
        pcap_.bytes.clear();
        pcap_.Header();
        for (int i = 0; i < 300; ++i) {
            // Decoys come every 7th record and owners repeat every 4, so over 300 records each
            // letter, 'x' included, gets decoys as well as plain frames of 1 to 301 bytes.
            const char owner = "abcx"[i % 4];
            if (i % 7 == 3)
                pcap_.Record(Decoy(owner));
            else
                pcap_.Record(std::string(1 + (i * 37) % 301, owner));
        }
    }
    std::optional<PcapFile> Write() { return file_.Write(pcap_.bytes); }

    // What one walk from the first record sees, by owner; and where it stops.
    static std::vector<std::vector<Seen>> OneWalk(const PcapFile& file, std::optional<std::string>& damage,
                                                  std::uint64_t& records) {
        std::vector<std::vector<Seen>> seen(kOwners);
        PcapFile::Cursor cursor(file);
        CaptureRecord record;
        records = 0;
        while (cursor.Next(record)) {
            // The index is taken before the count goes up, so the first record is 0. A frame
            // nobody owns still uses up an index.
            if (const auto owner = OwnerByFirstByte(record.frame)) seen[*owner].push_back({records, cursor.RecordOffset()});
            ++records;
        }
        damage = cursor.Damage();
        return seen;
    }

    // Every way of cutting the file into segments and walking them gives the single walk.
    void ExpectSameAsOneWalk(const PcapFile& file) {
        std::optional<std::string> damage;
        std::uint64_t records = 0;
        const auto expected = OneWalk(file, damage, records);
        // One byte is less than any record, so many segments have no record starting in them; 1
        // MiB is more than the whole file, which leaves a single segment. The sizes between cut
        // through records and decoys.
        for (const std::size_t segment_bytes : {std::size_t{1}, std::size_t{40}, std::size_t{333}, std::size_t{4096},
                                                std::size_t{1} << 20}) {
            for (const unsigned walkers : {1u, 2u, 4u}) {
                SCOPED_TRACE("segment bytes " + std::to_string(segment_bytes) + ", walkers " + std::to_string(walkers));
                SegmentWalkSettings settings;
                settings.segment_bytes = segment_bytes;
                settings.walkers = walkers;
                settings.owners = kOwners;
                std::vector<std::vector<Seen>> seen(kOwners);
                std::uint64_t next_number = 0;
                std::uint64_t next_index = 0;
                const WalkOutcome outcome = WalkSegments(file, settings, OwnerByFirstByte, [&](Segment& segment) {
                    // Segments must arrive in file order, whichever walker finished first: numbers
                    // run on from 0, and each first index equals the sum of the records handed
                    // over before.
                    EXPECT_EQ(next_number++, segment.number);
                    EXPECT_EQ(next_index, segment.first_index);
                    next_index += segment.records;
                    // Frame indexes count from the start of their segment. Index 5 in a segment
                    // whose first index is 40 is record 45 of the file.
                    for (std::size_t owner = 0; owner < kOwners; ++owner)
                        for (const FrameRef& frame : segment.frames[owner])
                            seen[owner].push_back({segment.first_index + frame.index, frame.offset});
                });
                EXPECT_EQ(expected, seen);
                EXPECT_EQ(records, outcome.records);
                EXPECT_EQ(damage, outcome.damage);
            }
        }
    }

    testing::PcapBytes pcap_;
    testing::TempCapture file_{"segment_walk_test"};
};

TEST_F(SegmentWalkTest, SegmentsGiveTheFramesOfOneWalkWhateverTheGuesses) {
    ManyRecords();
    auto file = Write();
    ASSERT_TRUE(file);
    ExpectSameAsOneWalk(*file);
}

TEST_F(SegmentWalkTest, DamageStopsTheWalkWhereOneWalkStops) {
    struct Case {
        const char* name;
        std::string tail;
    };
    // The first tail goes on for 5000 bytes after its impossible length, so later segments can
    // begin beyond the damage. Nothing from there may be handed over, since a single walk never
    // gets that far. The other two end the file in the middle of a record.
    const std::vector<Case> cases = {
        {"huge record", std::string("\x01\0\0\0\0\0\0\0\0\0\0\x7f\0\0\0\x7f", 16) + std::string(5000, 'a')},
        {"record cut short", std::string("\x01\0\0\0\0\0\0\0\x10\0\0\0\x10\0\0\0abc", 19)},
        {"header cut short", std::string("\x01\0\0\0\0\0", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManyRecords();
        pcap_.bytes += c.tail;
        auto file = Write();
        ASSERT_TRUE(file);
        ExpectSameAsOneWalk(*file);
    }
}

TEST_F(SegmentWalkTest, AFileWithoutRecordsHandsOverOneEmptySegment) {
    pcap_.Header();
    auto file = Write();
    ASSERT_TRUE(file);
    std::size_t segments = 0;
    // The handler is called even with nothing to hand over, so a caller can count on at least one
    // segment for a file with only a header.
    const WalkOutcome outcome = WalkSegments(*file, {}, OwnerByFirstByte, [&](Segment& segment) {
        ++segments;
        EXPECT_EQ(0u, segment.records);
    });
    EXPECT_EQ(1u, segments);
    EXPECT_EQ(0u, outcome.records);
    EXPECT_FALSE(outcome.damage);
}

}  // namespace
}  // namespace qarvo_pcap
