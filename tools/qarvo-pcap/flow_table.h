// The index of every flow of a worker by its key: open addressing over one flat array, so a look-up
// is one hash and, as a rule, one cache line, and no flow costs an allocation of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "flow_tuple.h"

namespace qarvo_pcap {

class FlowTable {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    // The index kept for key, or kNone.
    std::uint32_t Find(const FlowKey& key) const;
    // Keeps index for key, in place of the one it had.
    void Set(const FlowKey& key, std::uint32_t index);
    std::size_t Size() const { return size_; }

private:
    struct Slot {
        FlowKey key;
        std::uint32_t index = kNone;  // kNone: the slot is free
    };

    std::size_t SlotOf(const FlowKey& key) const;  // where key is, or the free slot where it would go
    void Grow();

    std::vector<Slot> slots_;  // a power of two long, at most half full
    std::size_t size_ = 0;
};

}  // namespace qarvo_pcap
