#include "lane_pool.h"

namespace qarvo_pcap {

std::optional<std::size_t> ChooseLane(std::span<const LaneState> lanes, std::optional<std::size_t> last,
                                      bool leave_last, bool others_idle, bool ended) {
    const bool leaving = leave_last && others_idle && last && lanes[*last].queued > 1;
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        const LaneState& lane = lanes[i];
        if (lane.busy || lane.concluded || lane.queued == 0 || (leaving && i == *last)) continue;
        if (!chosen || lane.oldest < lanes[*chosen].oldest) chosen = i;
    }
    if (chosen || !ended) return chosen;
    const auto concludable = [&](std::size_t i) { return !lanes[i].busy && !lanes[i].concluded && lanes[i].queued == 0; };
    if (last && concludable(*last)) return last;
    for (std::size_t i = 0; i < lanes.size(); ++i)
        if (concludable(i)) return i;
    return std::nullopt;
}

}  // namespace qarvo_pcap
