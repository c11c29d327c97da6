#include "foundation/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qarvo3::dissect_utils {
namespace {

using Bytes = std::vector<std::uint8_t>;

ByteReader Over(const Bytes& bytes) { return ByteReader(std::span<const std::uint8_t>(bytes)); }

// One read at the start of `input`: what it answers, the value it reads and how far it moves.
struct ReadCase {
    std::string name;
    Bytes input;
    std::function<bool(ByteReader&, std::uint64_t&)> read;
    bool ok;
    std::uint64_t value;
    std::size_t consumed;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

template <class T, bool (ByteReader::*Read)(T&)>
std::function<bool(ByteReader&, std::uint64_t&)> Int() {
    return [](ByteReader& reader, std::uint64_t& out) {
        T value = 0;
        const bool ok = (reader.*Read)(value);
        out = value;
        return ok;
    };
}

std::function<bool(ByteReader&, std::uint64_t&)> Varint() {
    return [](ByteReader& reader, std::uint64_t& out) { return reader.ReadQuicVarint(out); };
}

const Bytes k8 = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

class ByteReaderReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ByteReaderReadTest, ReadsOrConsumesNothing) {
    const ReadCase& c = GetParam();
    ByteReader reader = Over(c.input);
    std::uint64_t value = 0xDEAD;
    EXPECT_EQ(c.ok, c.read(reader, value));
    EXPECT_EQ(c.consumed, reader.Position());
    EXPECT_EQ(c.input.size() - c.consumed, reader.Remaining());
    if (c.ok) {
        EXPECT_EQ(c.value, value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, ByteReaderReadTest,
    ::testing::Values(
        ReadCase{"U8", k8, Int<std::uint8_t, &ByteReader::ReadU8>(), true, 0x01, 1},
        ReadCase{"U16Be", k8, Int<std::uint16_t, &ByteReader::ReadU16Be>(), true, 0x0102, 2},
        ReadCase{"U16Le", k8, Int<std::uint16_t, &ByteReader::ReadU16Le>(), true, 0x0201, 2},
        ReadCase{"U24Be", k8, Int<std::uint32_t, &ByteReader::ReadU24Be>(), true, 0x010203, 3},
        ReadCase{"U24Le", k8, Int<std::uint32_t, &ByteReader::ReadU24Le>(), true, 0x030201, 3},
        ReadCase{"U32Be", k8, Int<std::uint32_t, &ByteReader::ReadU32Be>(), true, 0x01020304, 4},
        ReadCase{"U32Le", k8, Int<std::uint32_t, &ByteReader::ReadU32Le>(), true, 0x04030201, 4},
        ReadCase{"U64Be", k8, Int<std::uint64_t, &ByteReader::ReadU64Be>(), true, 0x0102030405060708, 8},
        ReadCase{"U64Le", k8, Int<std::uint64_t, &ByteReader::ReadU64Le>(), true, 0x0807060504030201, 8},
        ReadCase{"HighBitsKept", {0xFF, 0xFE, 0xFD, 0xFC}, Int<std::uint32_t, &ByteReader::ReadU32Be>(), true,
                 0xFFFEFDFC, 4},
        ReadCase{"EmptyU8", {}, Int<std::uint8_t, &ByteReader::ReadU8>(), false, 0, 0},
        ReadCase{"ShortU16", {0x01}, Int<std::uint16_t, &ByteReader::ReadU16Be>(), false, 0, 0},
        ReadCase{"ShortU24", {0x01, 0x02}, Int<std::uint32_t, &ByteReader::ReadU24Le>(), false, 0, 0},
        ReadCase{"ShortU32", {0x01, 0x02, 0x03}, Int<std::uint32_t, &ByteReader::ReadU32Le>(), false, 0, 0},
        ReadCase{"ShortU64", {1, 2, 3, 4, 5, 6, 7}, Int<std::uint64_t, &ByteReader::ReadU64Be>(), false, 0, 0},
        ReadCase{"Varint1", {0x25, 0xFF}, Varint(), true, 0x25, 1},
        ReadCase{"Varint2", {0x7B, 0xBD}, Varint(), true, 15293, 2},
        ReadCase{"Varint4", {0x9D, 0x7F, 0x3E, 0x7D}, Varint(), true, 494878333, 4},
        ReadCase{"Varint8", {0xC2, 0x19, 0x7C, 0x5E, 0xFF, 0x14, 0xE8, 0x8C}, Varint(), true,
                 151288809941952652, 8},
        ReadCase{"VarintEndsTheData", {0xC2, 0x19, 0x7C, 0x5E, 0xFF, 0x14, 0xE8}, Varint(), false, 0, 0},
        ReadCase{"VarintEmpty", {}, Varint(), false, 0, 0}),
    [](const auto& p) { return p.param.name; });

TEST(ByteReaderTest, SubReadsOnlyItsBodyAndSkipsItInTheParent) {
    const Bytes bytes = {0x00, 0x02, 0xAA, 0xBB, 0xCC};
    ByteReader reader = Over(bytes);
    std::uint16_t length = 0;
    ASSERT_TRUE(reader.ReadU16Be(length));
    ByteReader body;
    ASSERT_TRUE(reader.Sub(length, body));
    EXPECT_EQ(2u, body.Remaining());
    std::uint32_t wide = 0;
    EXPECT_FALSE(body.ReadU24Be(wide)) << "a body never reads past its length";
    std::uint16_t inner = 0;
    EXPECT_TRUE(body.ReadU16Be(inner));
    EXPECT_EQ(0xAABB, inner);
    EXPECT_TRUE(body.Empty());
    std::uint8_t after = 0;
    EXPECT_TRUE(reader.ReadU8(after));
    EXPECT_EQ(0xCC, after);

    ByteReader too_long;
    ByteReader rest = Over(bytes);
    EXPECT_FALSE(rest.Sub(6, too_long));
    EXPECT_EQ(0u, rest.Position());
}

TEST(ByteReaderTest, PeekConsumesNothingAndSkipTakeAreBounded) {
    const Bytes bytes = {0x10, 0x20, 0x30};
    ByteReader reader = Over(bytes);
    std::uint8_t first = 0;
    ASSERT_TRUE(reader.PeekU8(first));
    std::span<const std::uint8_t> two;
    ASSERT_TRUE(reader.Peek(2, two));
    EXPECT_EQ(0x10, first);
    EXPECT_EQ((Bytes{0x10, 0x20}), Bytes(two.begin(), two.end()));
    EXPECT_EQ(0u, reader.Position());
    EXPECT_FALSE(reader.Peek(4, two));

    EXPECT_FALSE(reader.Skip(SIZE_MAX)) << "a huge skip must not wrap the position";
    EXPECT_FALSE(reader.Skip(4));
    EXPECT_TRUE(reader.Skip(1));
    std::string_view text;
    EXPECT_FALSE(reader.TakeText(3, text));
    EXPECT_TRUE(reader.TakeText(2, text));
    EXPECT_EQ(std::string_view("\x20\x30"), text);
    EXPECT_FALSE(reader.PeekU8(first));
}

}  // namespace
}  // namespace qarvo3::dissect_utils
