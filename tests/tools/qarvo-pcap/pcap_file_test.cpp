/*
 * Builds pcap files in memory, writes them to a temporary file and checks what PcapFile reads
 * back. The fixture gathers a global header and records as bytes; Write() puts them on disk and
 * opens them, with an empty optional when the file is not accepted. Most tests then step a Cursor
 * through the records until Next() returns false, and ask Damage() whether that was the plain end
 * or a broken record. The rest read records by offset after their pages are released, guess record
 * starts from arbitrary offsets, and refuse files of other formats.
 */
#include "pcap_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pcap_bytes.h"

namespace qarvo_pcap {
namespace {

// A pcap file of the given records, in either byte order and timestamp resolution.
class PcapFileTest : public ::testing::Test {
protected:
    void Header(std::uint32_t magic) { pcap_.Header(magic); }
    void Record(std::uint32_t seconds, std::uint32_t fraction, const std::string& frame, std::uint32_t caplen) {
        pcap_.Record(seconds, fraction, frame, caplen);
    }
    std::optional<PcapFile> Write() { return file_.Write(pcap_.bytes); }

    testing::PcapBytes pcap_;
    testing::TempCapture file_{"pcap_file_test"};
};

TEST_F(PcapFileTest, ReadsEveryRecordInEitherByteOrder) {
    for (const bool big : {false, true}) {
        // The byte order has to be set before Header() writes anything, and the bytes of the
        // previous pass cleared, or the second file would begin with the first one.
        pcap_.big_endian = big;
        pcap_.bytes.clear();
        Header(0xa1b2c3d4);
        Record(7, 250, "abc", 3);
        // Enough large records that the walk refills its buffer across record boundaries.
        for (char c = 'a'; c < 'a' + 30; ++c) Record(8, 0, std::string(50000, c), 50000);
        auto file = Write();
        ASSERT_TRUE(file);
        PcapFile::Cursor cursor(*file);
        CaptureRecord record;
        ASSERT_TRUE(cursor.Next(record));
        EXPECT_EQ(7, record.timestamp.tv_sec);
        EXPECT_EQ(250000, record.timestamp.tv_nsec);  // microseconds in nanoseconds
        EXPECT_EQ("abc", std::string(record.frame.begin(), record.frame.end()));
        for (char c = 'a'; c < 'a' + 30; ++c) {
            ASSERT_TRUE(cursor.Next(record));
            ASSERT_EQ(std::string(50000, c), std::string(record.frame.begin(), record.frame.end()));
        }
        EXPECT_FALSE(cursor.Next(record));
        EXPECT_FALSE(cursor.Damage());
    }
}

TEST_F(PcapFileTest, NanosecondTimestampsAreKept) {
    // This magic marks fractions that are already nanoseconds, so 123456789 must come back
    // unscaled, where the other magic would have it multiplied by 1000.
    Header(0xa1b23c4d);
    Record(1, 123456789, "z", 1);
    auto file = Write();
    ASSERT_TRUE(file);
    PcapFile::Cursor cursor(*file);
    CaptureRecord record;
    ASSERT_TRUE(cursor.Next(record));
    EXPECT_EQ(123456789, record.timestamp.tv_nsec);
}

TEST_F(PcapFileTest, DamageStopsTheWalkWithItsReason) {
    struct Case {
        const char* name;
        std::string tail;
        const char* reason;
    };
    // The lengths are given because the tails hold NUL bytes. The first is a whole 16-byte record
    // header declaring 16 captured bytes with only 3 behind it; the second stops 6 bytes into a
    // header; the third declares 0x7f000000 bytes, read as little-endian.
    const std::vector<Case> cases = {
        {"record cut short", std::string("\x01\0\0\0\0\0\0\0\x10\0\0\0\x10\0\0\0abc", 19), "tried to read 16"},
        {"header cut short", std::string("\x01\0\0\0\0\0", 6), "record header is cut short"},
        {"huge record", std::string("\x01\0\0\0\0\0\0\0\0\0\0\x7f\0\0\0\x7f", 16), "invalid packet capture length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pcap_.bytes.clear();
        Header(0xa1b2c3d4);
        Record(1, 0, "ok", 2);
        pcap_.bytes += c.tail;
        auto file = Write();
        ASSERT_TRUE(file);
        PcapFile::Cursor cursor(*file);
        CaptureRecord record;
        EXPECT_TRUE(cursor.Next(record));
        // Next() returns false at a plain end of file too, so only Damage() tells the two apart.
        EXPECT_FALSE(cursor.Next(record));
        ASSERT_TRUE(cursor.Damage());
        EXPECT_NE(std::string::npos, cursor.Damage()->find(c.reason)) << *cursor.Damage();
    }
}

// Letting go of the mapped pages only drops them from memory: the records there read the same.
TEST_F(PcapFileTest, RecordsReadTheSameAfterTheirPagesAreLetGo) {
    Header(0xa1b2c3d4);
    for (char c = 'a'; c < 'a' + 20; ++c) Record(1, 0, std::string(10000, c), 10000);
    auto file = Write();
    ASSERT_TRUE(file);
    PcapFile::Cursor cursor(*file);
    // The records are kept, not reused, because their frames are looked at again after the
    // release.
    std::vector<CaptureRecord> records(20);
    std::vector<std::size_t> offsets;
    for (auto& record : records) {
        ASSERT_TRUE(cursor.Next(record));
        offsets.push_back(cursor.RecordOffset());
    }
    file->ReleaseBefore(cursor.Offset());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const CaptureRecord again = file->RecordAt(offsets[i]);  // as a worker reads a handed-over record
        // Equal addresses show that RecordAt() gives a view of the same mapping and not a copy of
        // the frame.
        ASSERT_EQ(records[i].frame.data(), again.frame.data());
        ASSERT_EQ(records[i].frame.size(), again.frame.size());
    }
    for (char c = 'a'; c < 'a' + 20; ++c)
        ASSERT_EQ(std::string(10000, c), std::string(records[static_cast<std::size_t>(c - 'a')].frame.begin(),
                                                     records[static_cast<std::size_t>(c - 'a')].frame.end()));
    EXPECT_FALSE(cursor.Next(records.front()));
    EXPECT_FALSE(cursor.Damage());
}

// A walk that starts in the middle of the file guesses the next record's start: in a capture of
// plain frames it is the true one from any offset.
TEST_F(PcapFileTest, GuessedRecordStartIsTheNextRecordInPlainFrames) {
    Header(0xa1b2c3d4);
    std::vector<std::size_t> starts;
    for (int i = 0; i < 40; ++i) {
        // The start is noted before the record is appended, which leaves the list in ascending
        // order for the binary search below.
        starts.push_back(pcap_.bytes.size());
        Record(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i * 1000),
               std::string(static_cast<std::size_t>(20 + i * 13), static_cast<char>('a' + i % 26)),
               static_cast<std::uint32_t>(20 + i * 13));
    }
    auto file = Write();
    ASSERT_TRUE(file);
    for (std::size_t from = starts.front(); from < pcap_.bytes.size(); ++from) {
        // The first start at or after the offset: a start answers for itself. With a 24-byte file
        // header and a first record of 16 + 20 bytes, offsets 25 to 60 all expect 60.
        const auto next = std::lower_bound(starts.begin(), starts.end(), from);
        const std::optional<std::size_t> guess = file->GuessRecordStart(from, pcap_.bytes.size());
        if (next == starts.end())
            EXPECT_FALSE(guess) << from;
        else
            EXPECT_EQ(*next, guess) << from;
    }
    // The one true start in reach is the limit itself, which is excluded.
    EXPECT_FALSE(file->GuessRecordStart(starts[3] + 1, starts[4])) << "only offsets before the limit are tried";
}

TEST_F(PcapFileTest, OtherFilesAreLeftToLibpcap) {
    // At 44 bytes this is longer than a pcap file header, so it is the magic that gets it refused;
    // "short" below fails on its length.
    pcap_.bytes = std::string("\x0a\x0d\x0d\x0a", 4) + std::string(40, '\0');  // pcapng
    EXPECT_FALSE(Write());
    pcap_.bytes = "short";
    EXPECT_FALSE(Write());
    EXPECT_FALSE(PcapFile::Open(file_.Path() + ".missing"));
}

}  // namespace
}  // namespace qarvo_pcap
