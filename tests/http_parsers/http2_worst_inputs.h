#pragma once

// HTTP/2 connections built to make the HPACK inflaters hold as much as they can: shared by the
// memory tests and the heap benchmark.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/http_parsers/http2_frames.h"

namespace qarvo3::testing::h2_worst {

struct Payload {
    bool fromClient;
    std::string bytes;
};
using Connection = std::vector<Payload>;

inline constexpr std::uint32_t kLargestTable = 65536;

inline std::string TableSetting() { return Frame(h2::kSettings, 0, 0, Setting(1, kLargestTable)); }

// A dynamic table size update to the largest table, then `fields` fields of 35 table bytes each
// (age, empty, added to the table).
inline std::string TableFillingBlock(std::uint32_t fields = kLargestTable / 35 + 1) {
    std::string block("\x3f\xe1\xff\x03", 4);
    for (std::uint32_t i = 0; i < fields; ++i) block += std::string("\x55\x00", 2);
    return block;
}

// :method GET, then a 4000-byte user agent added to the dynamic table.
inline std::string LargeEntryBlock() { return std::string("\x82\x7a\x7f\xa1\x1e", 5) + std::string(4000, 'u'); }

// Both peers allow the other the largest table, and both fill it (or put `fields` fields in it).
inline Connection RaisedTables(std::uint32_t fields = kLargestTable / 35 + 1) {
    const std::string block = Frame(h2::kHeaders, h2::kEndHeaders | h2::kEndStream, 1, TableFillingBlock(fields));
    return {{true, std::string(kClientPreface) + TableSetting()}, {false, TableSetting()}, {true, block},
            {false, block}};
}

// A block left open after a literal field whose Huffman-coded name declares `length` bytes
// (at least 127), of which one comes.
inline std::string DeclaredName(std::uint32_t length) {
    std::string prefix("\x40\xff", 2);  // new name, Huffman coded, length 127 and more
    for (length -= 127; length >= 128; length >>= 7) prefix += static_cast<char>(0x80 | (length & 0x7f));
    prefix += static_cast<char>(length);
    return Frame(h2::kHeaders, 0, 3, prefix + "\xff");
}

// Both peers declare the longest name HPACK allows and never send it.
inline Connection DeclaredLongNames() {
    const std::string name = DeclaredName(65536);
    return {{true, std::string(kClientPreface) + Frame(h2::kSettings, 0, 0, "") + name},
            {false, Frame(h2::kSettings, 0, 0, "") + name}};
}

// Both tables given 200 fields, as many as leave room for a long name, then on both sides a
// name as long as a field may be (the default field size limit) declared.
inline Connection RaisedTablesAndLongNames() {
    Connection connection = RaisedTables(200);
    connection.push_back({true, DeclaredName(18000)});
    connection.push_back({false, DeclaredName(18000)});
    return connection;
}

// The server's table filled with 550 fields, nearly all the inflaters may hold, then client
// streams left open, each referring to a large entry of the client's table: what the inflaters
// hold and what the open streams saved, together.
inline Connection RaisedTableAndOpenStreams() {
    std::string up = Frame(h2::kHeaders, h2::kEndHeaders, 1, LargeEntryBlock());
    for (std::uint32_t id = 3; id < 200; id += 2) up += Frame(h2::kHeaders, h2::kEndHeaders, id, "\x82\xbe");
    return {{true, std::string(kClientPreface) + TableSetting()},
            {false, TableSetting()},
            {false, Frame(h2::kHeaders, h2::kEndHeaders | h2::kEndStream, 2, TableFillingBlock(550))},
            {true, up}};
}

}  // namespace qarvo3::testing::h2_worst
