// qarvo-pcap's parallel walk of a mapped capture over hostile files.
//
// Input: a first byte choosing the segment size and the number of walkers, then
// the records of a little-endian microsecond pcap file (its header is added).
// Walking in segments, with guessed starts checked against the walk before,
// must hand over exactly the frames, indexes and damage of one walk from the
// first record.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pcap_file.h"
#include "segment_walk.h"

namespace {

constexpr std::size_t kOwners = 2;
constexpr std::array<std::uint8_t, 24> kFileHeader = {0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0, 0, 0, 0, 0,
                                                      0,    0,    0,    0,    0, 0, 4, 0, 1, 0, 0, 0};

std::optional<std::size_t> OwnerOf(std::span<const std::uint8_t> frame) {
    if (frame.empty()) return std::nullopt;
    return frame[0] % kOwners;
}

struct Seen {
    std::uint64_t index;
    std::size_t offset;
    bool operator!=(const Seen& other) const { return index != other.index || offset != other.offset; }
};

// The capture as a file: PcapFile maps files only.
std::optional<qarvo_pcap::PcapFile> OpenAsFile(const std::uint8_t* records, std::size_t size) {
    const int fd = ::memfd_create("pcap_segments_fuzz", MFD_CLOEXEC);
    if (fd < 0) return std::nullopt;
    bool written = ::write(fd, kFileHeader.data(), kFileHeader.size()) == static_cast<ssize_t>(kFileHeader.size());
    if (size > 0) written = written && ::write(fd, records, size) == static_cast<ssize_t>(size);
    std::optional<qarvo_pcap::PcapFile> file =
        written ? qarvo_pcap::PcapFile::Open("/proc/self/fd/" + std::to_string(fd)) : std::nullopt;
    ::close(fd);  // the mapping stays
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::optional<qarvo_pcap::PcapFile> file = OpenAsFile(data + 1, size - 1);
    if (!file) return 0;

    std::vector<Seen> expected[kOwners];
    qarvo_pcap::PcapFile::Cursor cursor(*file);
    qarvo_pcap::CaptureRecord record;
    std::uint64_t records = 0;
    while (cursor.Next(record)) {
        if (const auto owner = OwnerOf(record.frame)) expected[*owner].push_back({records, cursor.RecordOffset()});
        ++records;
    }

    qarvo_pcap::SegmentWalkSettings settings;
    settings.segment_bytes = 1 + (data[0] & 0x3f) * 7;
    settings.walkers = 1 + (data[0] >> 6);
    settings.owners = kOwners;
    std::vector<Seen> seen[kOwners];
    const auto outcome = qarvo_pcap::WalkSegments(*file, settings, OwnerOf, [&](qarvo_pcap::Segment& segment) {
        for (std::size_t owner = 0; owner < kOwners; ++owner)
            for (const auto& frame : segment.frames[owner])
                seen[owner].push_back({segment.first_index + frame.index, frame.offset});
    });
    if (outcome.records != records || outcome.damage != cursor.Damage()) __builtin_trap();
    for (std::size_t owner = 0; owner < kOwners; ++owner) {
        if (seen[owner].size() != expected[owner].size()) __builtin_trap();
        for (std::size_t i = 0; i < seen[owner].size(); ++i)
            if (seen[owner][i] != expected[owner][i]) __builtin_trap();
    }
    return 0;
}
