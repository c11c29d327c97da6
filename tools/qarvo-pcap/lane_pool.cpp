/*
 * Picks the lane a free thread serves next, purely from the lane states passed in. Nothing is
 * locked or changed here, so the caller must keep the states from changing during the call.
 */
#include "lane_pool.h"

namespace qarvo_pcap {

bool LeavesLane(const LaneState& lane, bool others_idle) { return others_idle && lane.queued > 1 && !lane.moved; }

std::optional<std::size_t> ChooseLane(std::span<const LaneState> lanes, std::optional<std::size_t> last,
                                      bool leaving, bool ended) {
    const auto takable = [&](std::size_t i) { return !lanes[i].busy && !lanes[i].concluded && lanes[i].queued > 0; };
    if (last && !leaving && takable(*last)) return last;
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        // A caller that sets leaving must also pass last, which is dereferenced here.
        if (!takable(i) || (leaving && i == *last)) continue;
        if (!chosen || lanes[i].oldest < lanes[*chosen].oldest) chosen = i;
    }
    if (chosen || !ended) return chosen;
    // The queue must be empty, so a lane just left with batches waiting is not concluded.
    const auto concludable = [&](std::size_t i) { return !lanes[i].busy && !lanes[i].concluded && lanes[i].queued == 0; };
    if (last && concludable(*last)) return last;
    for (std::size_t i = 0; i < lanes.size(); ++i)
        if (concludable(i)) return i;
    return std::nullopt;
}

}  // namespace qarvo_pcap
