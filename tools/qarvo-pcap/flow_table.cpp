#include "flow_table.h"

namespace qarvo_pcap {
namespace {

constexpr std::size_t kFirstSlots = 1024;

}  // namespace

std::size_t FlowTable::SlotOf(const FlowKey& key) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = FlowKeyHash{}(key) & mask;; at = (at + 1) & mask)
        if (slots_[at].index == kNone || slots_[at].key == key) return at;
}

std::uint32_t FlowTable::Find(const FlowKey& key) const {
    return slots_.empty() ? kNone : slots_[SlotOf(key)].index;
}

void FlowTable::Set(const FlowKey& key, std::uint32_t index) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    Slot& slot = slots_[SlotOf(key)];
    if (slot.index == kNone) ++size_;
    slot = {key, index};
}

void FlowTable::Grow() {
    std::vector<Slot> old(slots_.empty() ? kFirstSlots : slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old)
        if (slot.index != kNone) slots_[SlotOf(slot.key)] = slot;
}

}  // namespace qarvo_pcap
