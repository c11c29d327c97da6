/*
 * Linear probing over a power-of-two array, where Insert grows the table before Put takes the
 * first free slot.
 */
#include "flow_table.h"

namespace qarvo_pcap {
namespace {

constexpr std::size_t kFirstSlots = 1024;

}  // namespace

void FlowTable::Insert(std::uint64_t hash, std::uint32_t index) {
    // With 1024 slots the 513th flow doubles the table, which leaves pointers from Find dangling.
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    Put(TagOf(hash), index);
}

void FlowTable::Put(std::uint32_t tag, std::uint32_t index) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = tag & mask;
    while (slots_[at].index != kFree) at = (at + 1) & mask;
    slots_[at] = {tag, index};
    ++size_;
}

void FlowTable::Grow() {
    std::vector<Slot> old(slots_.empty() ? kFirstSlots : slots_.size() * 2);
    old.swap(slots_);
    // Put counts every flow again.
    size_ = 0;
    for (const Slot& slot : old)
        if (slot.index != kFree) Put(slot.hash, slot.index);
}

}  // namespace qarvo_pcap
