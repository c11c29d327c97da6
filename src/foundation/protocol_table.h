#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "foundation/result.h"

// Everything here is derived from the list of protocols, foundation/protocol_list.def.

namespace qarvo3 {

// The ids code outside a dissector may name (the classifier, the TLS parser's ALPN, tests).
namespace protocols {
#define QARVO_PROTOCOL(constant, id, ...) inline constexpr ProtocolId constant = id;
#define QARVO_PROTOCOL_SHARING(constant, id, ...) inline constexpr ProtocolId constant = id;
#include "foundation/protocol_list.def"
}  // namespace protocols

// The slot in DissectorContext of each protocol with a per-flow state of its own, by its constant.
namespace context_slots {
#define QARVO_PROTOCOL(constant, id, name, long_name, family, tags, slot, ...) inline constexpr std::size_t constant = slot;
#define QARVO_PROTOCOL_SHARING(...)
#include "foundation/protocol_list.def"
}  // namespace context_slots

// One protocol as the registry knows it. `context_index` is the index of the dissector's
// per-flow state in DissectorContext.
struct ProtocolRow {
    ProtocolId id;
    std::string_view name;  // the short name of look-ups and toggles
    std::string_view long_name;
    FamilyId family;
    ProtocolTags tags;
    std::size_t context_index;
};

// Every protocol of the library, in registration order. Families and tags are plain numbers.
inline constexpr auto kProtocolTable = std::to_array<ProtocolRow>({
#define QARVO_PROTOCOL(constant, id, name, long_name, family, tags, slot, ...) \
    {protocols::constant, name, long_name, family, tags, slot},
#define QARVO_PROTOCOL_SHARING(constant, id, name, long_name, family, tags, owner, ...) \
    {protocols::constant, name, long_name, family, tags, context_slots::owner},
#include "foundation/protocol_list.def"
});

// The slots of the protocols with a per-flow state of their own, in list order.
inline constexpr auto kOwnedContextSlots = std::to_array<std::size_t>({
#define QARVO_PROTOCOL(constant, id, name, long_name, family, tags, slot, ...) slot,
#define QARVO_PROTOCOL_SHARING(...)
#include "foundation/protocol_list.def"
});

namespace protocols {
constexpr ProtocolId LargestId() noexcept {
    ProtocolId largest = 0;
    for (const ProtocolRow& row : kProtocolTable)
        if (row.id > largest) largest = row.id;
    return largest;
}
// The largest id; the classifier's exclusion set and the prefilter's id table have one slot more.
inline constexpr ProtocolId kMaxId = LargestId();
}  // namespace protocols

// The row of a protocol id. Used for constexpr members, so an id without a row fails the build.
// (constexpr, not consteval: clang 14 refuses a consteval call in a class template's member.)
constexpr const ProtocolRow& ProtocolRowOf(ProtocolId id) {
    for (const ProtocolRow& row : kProtocolTable)
        if (row.id == id) return row;
    throw "protocol id without a row";  // not a constant expression: the build fails
}

// True for an id the table has.
constexpr bool HasProtocolRow(ProtocolId id) noexcept {
    for (const ProtocolRow& row : kProtocolTable)
        if (row.id == id) return true;
    return false;
}

// The smallest id above 0 that no row has: an id the library does not know.
constexpr ProtocolId FirstUnusedProtocolId() noexcept {
    ProtocolId id = 1;
    while (HasProtocolRow(id)) ++id;
    return id;
}

namespace protocol_list_checks {
constexpr bool IdsAreDistinctAndAboveZero() noexcept {
    for (std::size_t i = 0; i < kProtocolTable.size(); ++i) {
        if (kProtocolTable[i].id == 0) return false;
        for (std::size_t j = i + 1; j < kProtocolTable.size(); ++j)
            if (kProtocolTable[i].id == kProtocolTable[j].id) return false;
    }
    return true;
}
constexpr bool NamesAreDistinct() noexcept {
    for (std::size_t i = 0; i < kProtocolTable.size(); ++i)
        for (std::size_t j = i + 1; j < kProtocolTable.size(); ++j)
            if (kProtocolTable[i].name == kProtocolTable[j].name) return false;
    return true;
}
constexpr bool NoSlotIsOwnedTwice() noexcept {
    for (std::size_t i = 0; i < kOwnedContextSlots.size(); ++i)
        for (std::size_t j = i + 1; j < kOwnedContextSlots.size(); ++j)
            if (kOwnedContextSlots[i] == kOwnedContextSlots[j]) return false;
    return true;
}
// With no slot owned twice, every slot from 1 to the number of owners is owned.
constexpr bool SlotsRunFromOneWithoutGap() noexcept {
    for (const std::size_t slot : kOwnedContextSlots)
        if (slot == 0 || slot > kOwnedContextSlots.size()) return false;
    return true;
}
}  // namespace protocol_list_checks

static_assert(protocol_list_checks::IdsAreDistinctAndAboveZero(),
              "protocol_list.def: every id is above 0 and on one line only");
static_assert(protocol_list_checks::NamesAreDistinct(), "protocol_list.def: every short name is on one line only");
static_assert(protocol_list_checks::NoSlotIsOwnedTwice(),
              "protocol_list.def: two QARVO_PROTOCOL lines claim one context slot (a protocol that keeps "
              "another's per-flow state is a QARVO_PROTOCOL_SHARING line)");
static_assert(protocol_list_checks::SlotsRunFromOneWithoutGap(),
              "protocol_list.def: the context slots of the QARVO_PROTOCOL lines have a gap: they run from 1 to "
              "the number of those lines");

}  // namespace qarvo3
