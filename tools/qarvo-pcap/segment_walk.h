// A mapped capture walked in segments by several threads at once, the segments handed over in file
// order as if one thread had walked the whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pcap_file.h"

namespace qarvo_pcap {

// A record of the capture for its owner: where it is and its place in the capture.
struct FrameRef {
    std::uint64_t index;  // from the first record of its segment
    std::size_t offset;   // of its record in the file
};

// The records that start in one stretch of the file, by owner.
struct Segment {
    std::uint64_t number = 0;       // from 0, in file order
    std::uint64_t first_index = 0;  // the capture index of its first record
    std::uint64_t records = 0;
    std::size_t start = 0;  // of its first record
    std::size_t end = 0;    // of the record after its last: where the next segment starts
    std::vector<std::vector<FrameRef>> frames;
    std::optional<std::string> damage;  // the walk stopped at a damaged record
};

struct SegmentWalkSettings {
    std::size_t segment_bytes = 4 << 20;
    unsigned walkers = 1;     // threads, the calling one among them
    std::size_t owners = 1;   // the frames' owners
    std::size_t ahead = 4;    // segments walked past the last one handed over, at most (at least one a walker)
};

struct WalkOutcome {
    std::uint64_t records = 0;          // handed over
    std::optional<std::string> damage;  // where reading stopped: what the last segment handed over says
};

// The owner of a frame, or nothing for a frame nobody takes.
using FrameOwner = std::function<std::optional<std::size_t>(std::span<const std::uint8_t> frame)>;
// Takes a segment, in file order, one at a time; it may keep the frames.
using SegmentTaker = std::function<void(Segment& segment)>;

// Walks every record of the file. Where a segment's first record starts only the walk of the
// segment before tells; a walker that cannot wait for it guesses (PcapFile::GuessRecordStart).
// A segment is handed over once its start is confirmed as the end of the walk before it, and is
// walked again from there when the guess was wrong, so the frames, their order and their indexes
// are those of one walk from the first record, whatever the guesses. Walking stops at the first
// damaged record, as a single walk would.
WalkOutcome WalkSegments(const PcapFile& file, const SegmentWalkSettings& settings, const FrameOwner& owner,
                         const SegmentTaker& take);

}  // namespace qarvo_pcap
