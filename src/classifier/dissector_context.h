#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

#include "dissectors/template/parser_context.h"
#include "foundation/protocol_table.h"
// The parser_context.h of every QARVO_PROTOCOL line of the list, written by CMake from it.
#include "protocol_list/parser_contexts.h"

namespace qarvo3 {

// The slot after the list's: the template dissector's, which no row of the library uses.
inline constexpr std::size_t kTemplateContextSlot = kOwnedContextSlots.size() + 1;

// Declared here as well, so that a directory without its ParserContext fails the check below
// rather than deep inside std::variant.
#define QARVO_PROTOCOL(constant, id, name, long_name, family, tags, slot, ns, header) \
    namespace ns {                                                                   \
    struct ParserContext;                                                            \
    }
#define QARVO_PROTOCOL_SHARING(...)
#include "foundation/protocol_list.def"

namespace context_detail {

static_assert(protocol_list_checks::kLinesReadByCMake == kProtocolTable.size(),
              "protocol_list.def: CMake read another number of entries than the compiler: write each on one line");

template <class T>
concept Complete = requires { sizeof(T); };
#define QARVO_PROTOCOL(constant, id, name, long_name, family, tags, slot, ns, header) \
    static_assert(Complete<ns::ParserContext>, "protocol_list.def: the parser_context.h beside " header   \
                                               " must define qarvo3::" #ns "::ParserContext");
#define QARVO_PROTOCOL_SHARING(...)
#include "foundation/protocol_list.def"

template <class... Contexts>
struct ContextList {};
struct ListEnd {};
// The per-flow states of the QARVO_PROTOCOL lines, in list order (as kOwnedContextSlots).
using OwnedContexts = ContextList<
#define QARVO_PROTOCOL(constant, id, name, long_name, family, tags, slot, ns, header) ns::ParserContext,
#define QARVO_PROTOCOL_SHARING(...)
#include "foundation/protocol_list.def"
    ListEnd>;

template <std::size_t Index, class List>
struct At;
template <class First, class... Rest>
struct At<0, ContextList<First, Rest...>> {
    using type = First;
};
template <std::size_t Index, class First, class... Rest>
struct At<Index, ContextList<First, Rest...>> : At<Index - 1, ContextList<Rest...>> {};

// A slot no line owns, or whose owner's directory lacks its ParserContext. It keeps the variant
// well formed, so the list's checks are the errors shown.
template <std::size_t Slot>
struct SlotWithoutContext {};

constexpr std::size_t OwnerOf(std::size_t slot) noexcept {
    std::size_t owner = 0;
    while (owner < kOwnedContextSlots.size() && kOwnedContextSlots[owner] != slot) ++owner;
    return owner;
}

template <std::size_t Slot>
constexpr auto ContextTypeAt() noexcept {
    if constexpr (Slot == 0)
        return std::type_identity<std::monostate>{};
    else if constexpr (Slot == kTemplateContextSlot)
        return std::type_identity<template_protocol::ParserContext>{};
    else if constexpr (OwnerOf(Slot) < kOwnedContextSlots.size() &&
                       Complete<typename At<OwnerOf(Slot), OwnedContexts>::type>)
        return std::type_identity<typename At<OwnerOf(Slot), OwnedContexts>::type>{};
    else
        return std::type_identity<SlotWithoutContext<Slot>>{};
}

template <std::size_t... Slots>
std::variant<typename decltype(ContextTypeAt<Slots>())::type...> VariantOver(std::index_sequence<Slots...>);

}  // namespace context_detail

// The per-flow state at a slot of DissectorContext (a placeholder for a slot without one).
template <std::size_t Slot>
using ContextAtSlot = typename decltype(context_detail::ContextTypeAt<Slot>())::type;

// The per-flow state of one dissector. The slot of every alternative is fixed by the list: 0 is
// empty, then one slot for each QARVO_PROTOCOL line (the DNS and DNS-tunnel dissectors share
// dns's), then the template dissector's.
using DissectorContext = decltype(context_detail::VariantOver(std::make_index_sequence<kTemplateContextSlot + 1>{}));

}  // namespace qarvo3
