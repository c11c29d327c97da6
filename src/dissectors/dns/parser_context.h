#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>

#include "dissectors/dns/records.h"
#include "stream_parser/basic_stream_parser.h"

namespace qarvo3::dns {

// Where the message parser stands. The names appear in log messages.
enum class State : std::uint8_t {
    Start = 0,
    Http = 1,
    Tcp = 2,
    Header = 3,
    SectionsSize = 4,
    ParseSections = 5,
    Finished = 6,
};

// The parser's step state, kept per direction while a TCP message is cut across segments.
struct MetaData {
    std::uint16_t questions = 0;
    std::uint16_t answers = 0;
    std::uint16_t authorities = 0;
    std::uint16_t additionals = 0;
    std::uint16_t message_size = 0;
    State state = State::Header;
    bool update = false;  // the header said UPDATE: the sections' class rule depends on it
};

// What keeping decoded items costs on the heap, as the allocator takes it: a block is its bytes
// and a header, rounded up to 16 and at least 32. Texts and byte strings short enough to sit in
// place cost nothing beyond the item that holds them.
namespace kept_bytes {
inline constexpr std::size_t kInlineText = 15;  // a std::string's room in place
inline constexpr std::size_t kInlineBytes = 32;  // a ByteString's room in place
constexpr std::size_t Block(std::size_t bytes) noexcept {
    const std::size_t chunk = (bytes + 8 + 15) & ~std::size_t{15};
    return bytes == 0 ? 0 : (chunk < 32 ? 32 : chunk);
}
constexpr std::size_t Text(std::size_t size) noexcept { return size > kInlineText ? Block(size + 1) : 0; }
constexpr std::size_t Bytes(std::size_t size) noexcept { return size > kInlineBytes ? Block(size) : 0; }
// A list of `count` items with room for `in_place` of them inside its owner.
template <class Item>
constexpr std::size_t List(std::size_t count, std::size_t in_place) noexcept {
    return count > in_place ? Block(count * sizeof(Item)) : 0;
}
}  // namespace kept_bytes

// Questions and records decoded on a flow. Bounded: a flow of many or large messages keeps only
// its first items, and nothing of a message that failed. `bytes` counts what the kept items
// take on the heap (their records, every name and byte string they store as decoded, not as it
// stood on the wire; containers grow to exact size). With the block a TCP flow's cut messages
// wait in, that stays within kMaxBytes, so a flow's state stays under 1 KB. A lookup's question and its echo in the answer, and the entry of the first record
// type, sit in place (and are still counted), so a plain lookup allocates little.
struct DecodedItems {
    static constexpr std::size_t kMaxQueries = 16;
    static constexpr std::size_t kMaxRecords = 32;
    static constexpr std::size_t kMaxBytes = 768;
    static constexpr std::size_t kInlineQueries = 2;
    static constexpr std::size_t kInlineRecordTypes = 1;

    using RecordEntry = std::pair<std::uint16_t, std::vector<ResourceRecord>>;
    boost::container::flat_map<std::uint16_t, std::vector<ResourceRecord>, std::less<std::uint16_t>,
                               boost::container::small_vector<RecordEntry, kInlineRecordTypes>>
        records;
    boost::container::small_vector<QueryRecord, kInlineQueries> queries;
    std::size_t record_count = 0;
    std::size_t bytes = 0;
};

// Per-flow state of the DNS and DNS-tunnel dissectors. Both parts on the heap, and only when
// needed: a lookup flow that keeps nothing and cuts nothing holds no heap at all.
struct ParserContext {
    std::unique_ptr<stream::SavedDirections<MetaData>> meta;  // a TCP message cut across segments
    std::unique_ptr<DecodedItems> decoded;
    std::uint16_t packets_since_detection = 0;
    bool detected = false;
};

}  // namespace qarvo3::dns
