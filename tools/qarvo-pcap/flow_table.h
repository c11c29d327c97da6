// The index of every flow of a worker by its flow hash: open addressing over one flat array of
// small slots, so a look-up is, as a rule, one cache line of the table and the flow itself, and no
// flow costs an allocation of its own. The flows are the caller's: it tells which one a packet is.
#pragma once

#include <cstdint>
#include <vector>

namespace qarvo_pcap {

class FlowTable {
public:
    // The slot of the flow with this hash that `matches(index)` accepts, or null. The slot holds the
    // flow's index and may be set to another flow of the same key.
    template <class Matches>
    std::uint32_t* Find(std::uint64_t hash, Matches&& matches);
    // Adds a flow whose key is not in the table yet.
    void Insert(std::uint64_t hash, std::uint32_t index);
    std::size_t Size() const { return size_; }

private:
    static constexpr std::uint32_t kFree = UINT32_MAX;
    struct Slot {
        std::uint32_t hash = 0;  // its high half: where it goes, and a cheap first test

        std::uint32_t index = kFree;
    };

    // The low bits of a flow hash pick its worker, so all of one worker's flows share them: the
    // table goes by the high half.
    static std::uint32_t TagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    void Put(std::uint32_t tag, std::uint32_t index);
    void Grow();

    std::vector<Slot> slots_;  // a power of two long, at most half full
    std::size_t size_ = 0;
};

template <class Matches>
std::uint32_t* FlowTable::Find(std::uint64_t hash, Matches&& matches) {
    if (slots_.empty()) return nullptr;
    const std::uint32_t tag = TagOf(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = tag & mask;; at = (at + 1) & mask) {
        Slot& slot = slots_[at];
        if (slot.index == kFree) return nullptr;
        if (slot.hash == tag && matches(slot.index)) return &slot.index;
    }
}

}  // namespace qarvo_pcap
