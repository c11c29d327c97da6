/*
 * Tests the QUIC dissector at two levels: whole datagrams fed through a flow, and the static
 * parsing helpers called directly on a reader. The Initial builder turns a few fields into the
 * bytes of a datagram, With() derives a variant by changing just the fields a case is about, and
 * parameterized tests walk tables of such variants. The flow tests then look at the result code,
 * the classification and the ParserContext kept for the flow. The dissector holds the
 * configuration and each DissectorFlow the state of one flow, so a test that needs a fresh packet
 * count makes a new flow.
 */
#include "dissectors/quic/dissector.h"

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/capturing_logger.h"
#include "support/dissector_flow.h"
#include "support/settings_checks.h"

namespace qarvo3::quic {
namespace {

using namespace qarvo3::testing::flow_names;
using dissect_utils::ByteReader;
using qarvo3::testing::AsData;
using qarvo3::testing::CapturingLogger;
using qarvo3::testing::DissectorFlow;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Four separate flag bits. The test of an accepted Initial masks with them and kEnded, so it
// demands that all of them are set and ignores any other bit.
constexpr std::uint64_t kChanged = 0x1 | 0x2 | 0x4 | 0x8;

// A variable-length integer in exactly `width` bytes (1, 2, 4 or 8).
std::string VarInt(std::uint64_t value, int width) {
    // The two top bits of the first byte hold the base-2 logarithm of the width: 0, 1, 2, 3 for 1,
    // 2, 4, 8 bytes. Any other width would end up as 3 here, so callers must keep to these four.
    const unsigned prefix = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
    std::string out(static_cast<std::size_t>(width), '\0');
    // Fills from the last byte backwards, which gives big-endian order: VarInt(1182, 2) writes
    // 0x9E, then 0x04.
    for (int i = width - 1; i >= 0; --i, value >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
    // The prefix is OR-ed over the top bits of the value, so the value has to fit in 8 * width - 2
    // bits: at most 63 in one byte, 16383 in two. For 1182 in two bytes 0x04 becomes 0x44.
    out[0] = static_cast<char>(static_cast<unsigned char>(out[0]) | prefix << 6);
    return out;
}

// A long-header packet, the token filled to reach `total` bytes unless the token length is given.
struct Initial {
    // 0xC3 has the long-header bit 0x80 and the fixed bit 0x40 set and the type bits 0x30 clear,
    // which is an Initial in version 1. The cases change one of these at a time.
    unsigned char first = 0xC3;
    std::size_t destination_id = 8;
    std::size_t source_id = 0;
    int token_width = 1;
    // The stated length need not match the bytes present, so a case can claim a token longer than
    // the datagram. `rest`, the length fields and `trailer` have no effect when this is set.
    std::optional<std::uint64_t> token_length;  // when set, zero bytes fill the datagram after it
    int length_width = 2;
    int length_delta = 0;   // added to the length field's value
    // Token bytes are generated only when this is nonzero. `token_width` must then hold their
    // number, which is above 1100 in the cases below, too much for one byte.
    std::size_t rest = 0;   // bytes after the length field; 0: fill up to `total`
    std::size_t total = 1200;
    // Not counted in `total`: 1100 plus a trailer of 100 bytes makes a datagram of 1200.
    std::string trailer;    // appended after the packet (a coalesced packet)

    std::string Header() const {
        std::string h(1, static_cast<char>(first));
        // Version 1. The explicit length is needed because the literal begins with NUL, which
        // would end a plain C string.
        h += std::string("\x00\x00\x00\x01", 4);
        h += static_cast<char>(destination_id);
        // The id really has the number of bytes its length byte states, so an id of 21 bytes is
        // well-formed and can be refused only for its length.
        h += std::string(destination_id, 'd');
        h += static_cast<char>(source_id);
        // Counting bytes instead of one fill character, so that a test can tell whether the stored
        // source id is complete and in order.
        for (std::size_t i = 0; i < source_id; ++i) h += static_cast<char>(0xA0 + i);
        return h;
    }
    std::string Bytes() const {
        std::string out = Header();
        if (token_length) {
            out += VarInt(*token_length, token_width);
            // The comparison keeps the unsigned subtraction from wrapping when the header alone
            // reaches `total`. The zeros serve as the token and as whatever comes after it.
            out += std::string(total > out.size() ? total - out.size() : 0, '\0');
            return out;
        }
        // Without `rest`, an empty token and the packet filling the datagram; with it, a packet of
        // `rest` bytes after its length field and the token sized to reach `total`.
        const std::size_t fixed = out.size() + static_cast<std::size_t>(token_width + length_width);
        // By default 15 header bytes, 1 for the token length and 2 for the length field give fixed
        // = 18 and after = 1182. The subtraction is unsigned, so with `rest` at 0 `total` must not
        // be below `fixed`.
        const std::size_t after = rest != 0 ? rest : total - fixed;
        // With rest = 63, a 2-byte token length and a 1-byte length field, fixed is 18 and the
        // token gets 1200 - 18 - 63 = 1119 bytes.
        const std::size_t token = rest != 0 && total > fixed + after ? total - fixed - after : 0;
        out += VarInt(token, token_width);
        out += std::string(token, 't');
        // Signed arithmetic lets a delta of -1 lower the value. The delta changes only what the
        // field says, not how many bytes follow it.
        out += VarInt(static_cast<std::uint64_t>(static_cast<std::int64_t>(after) + length_delta), length_width);
        out += std::string(after, 'p');
        return out + trailer;
    }
};

// Takes a plain function pointer, to which a lambda without captures converts. A lambda that
// captures something would not compile here.
Initial With(void (*change)(Initial&)) {
    Initial i;
    change(i);
    return i;
}

struct DatagramCase {
    const char* name;
    Initial initial;
    Result expected;
};
// GoogleTest finds this through the argument's namespace, so it has to stay next to the type.
// Failures then show the case name instead of a dump of the object.
void PrintTo(const DatagramCase& c, std::ostream* os) { *os << c.name; }

class QuicDatagramTest : public ::testing::TestWithParam<DatagramCase> {};

// Each case is the first packet of its own flow, so the packet limit plays no part. A refused
// datagram must also leave the classification untouched.
TEST_P(QuicDatagramTest, DecidesOnTheFirstClientDatagram) {
    const Dissector dissector(Config{}, nullptr);
    DissectorFlow flow(dissector, kIpProtocolUdp);
    const std::string datagram = GetParam().initial.Bytes();
    EXPECT_EQ(GetParam().expected, flow.Feed(kClient, datagram));
    if (GetParam().expected == Result::Finished) {
        EXPECT_THAT(flow.Classification().protocols, ElementsAre(11u));
        // An exact comparison, not a mask: any further flag in the final flags fails the test.
        EXPECT_EQ(kEnded, flow.GetOutcome().final_flags);
    } else {
        EXPECT_THAT(flow.Classification().protocols, IsEmpty());
        EXPECT_EQ(0u, flow.Classification().flags);
    }
}

// Cases sit on both sides of each limit: 1200 and 1199 bytes, ids of 20 and 21, a length field off
// by one either way. The packet must end exactly where the datagram does, so both coalesced cases
// are refused. In LengthFieldEndsTheDatagram 15 header bytes, 2 of token length and 1182 of token
// leave a single byte for the length field, and ReadVarInt wants one more byte after an integer.
const DatagramCase kDatagramCases[] = {
    {"Smallest", Initial{}, Result::Finished},
    {"OneByteShort", With([](Initial& i) { i.total = 1199; }), Result::NotFound},
    {"Large", With([](Initial& i) { i.total = 1472; }), Result::Finished},
    {"EmptyDestinationId", With([](Initial& i) { i.destination_id = 0; }), Result::Finished},
    {"DestinationId20", With([](Initial& i) { i.destination_id = 20; }), Result::Finished},
    {"DestinationId21", With([](Initial& i) { i.destination_id = 21; }), Result::NotFound},
    {"SourceId20", With([](Initial& i) { i.source_id = 20; }), Result::Finished},
    {"SourceId21", With([](Initial& i) { i.source_id = 21; }), Result::NotFound},
    {"LengthOneLess", With([](Initial& i) { i.length_delta = -1; }), Result::NotFound},
    {"LengthOneMore", With([](Initial& i) { i.length_delta = 1; }), Result::NotFound},
    {"Length1Byte", With([](Initial& i) { i.length_width = 1; i.token_width = 2; i.rest = 63; }), Result::Finished},
    {"Length4Bytes", With([](Initial& i) { i.length_width = 4; }), Result::Finished},
    {"Length8Bytes", With([](Initial& i) { i.length_width = 8; }), Result::Finished},
    {"Token2Bytes", With([](Initial& i) { i.token_width = 2; i.rest = 40; }), Result::Finished},
    {"Token8Bytes", With([](Initial& i) { i.token_width = 8; i.rest = 40; }), Result::Finished},
    {"TokenBeyondTheDatagram", With([](Initial& i) { i.token_width = 2; i.token_length = 1200; }), Result::NotFound},
    {"TokenHugeLength", With([](Initial& i) { i.token_width = 8; i.token_length = ~0ull >> 2; }), Result::NotFound},
    // The token takes everything but one byte: a length field of 0 that nothing follows.
    {"LengthFieldEndsTheDatagram", With([](Initial& i) { i.token_width = 2; i.token_length = 1200 - 15 - 2 - 1; }),
     Result::NotFound},
    {"CoalescedZeroRtt", With([](Initial& i) { i.total = 1100; i.trailer = With([](Initial& z) { z.first = 0xD3; }).Header() + "\x40\x64" + std::string(100, 'z'); }),
     Result::NotFound},
    {"CoalescedPadding", With([](Initial& i) { i.total = 1100; i.trailer = std::string(100, '\0'); }), Result::NotFound},
    {"ShortHeader", With([](Initial& i) { i.first = 0x43; }), Result::NotFound},
    {"NoFixedBit", With([](Initial& i) { i.first = 0x83; }), Result::NotFound},
};

// The string becomes part of the test name, so case names must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Quic, QuicDatagramTest, ::testing::ValuesIn(kDatagramCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Guards the table above: a datagram of the wrong size would make NotFound cases pass for the
// wrong reason.
TEST(QuicDatagramTest, TheBuilderMakesWhatItSays) {
    EXPECT_EQ(1200u, Initial{}.Bytes().size());
    EXPECT_EQ(1200u, With([](Initial& i) { i.length_width = 1; i.token_width = 2; i.rest = 63; }).Bytes().size());
    EXPECT_EQ(1200u, With([](Initial& i) { i.token_width = 8; i.rest = 40; }).Bytes().size());
    EXPECT_EQ(1199u, With([](Initial& i) { i.total = 1199; }).Bytes().size());
    // 1182 is the 1200 - 15 - 2 - 1 of LengthFieldEndsTheDatagram. The last byte must be zero to
    // read as a length field of 0.
    const std::string last_byte_length = With([](Initial& i) { i.token_width = 2; i.token_length = 1182; }).Bytes();
    EXPECT_EQ(1200u, last_byte_length.size());
    EXPECT_EQ('\0', last_byte_length.back());
}

TEST(QuicDissectorTest, AcceptedInitialReportsQuicAndKeepsTheSourceId) {
    const Dissector dissector(Config{}, nullptr);
    DissectorFlow flow(dissector, kIpProtocolUdp);
    const std::string datagram = With([](Initial& i) { i.source_id = 5; }).Bytes();
    ASSERT_EQ(Result::Finished, flow.Feed(kClient, datagram));
    EXPECT_THAT(flow.StateAs<ParserContext>().client_connection_id, ElementsAre(0xA0, 0xA1, 0xA2, 0xA3, 0xA4));
    const ClassificationResult& result = flow.Classification();
    EXPECT_THAT(result.protocols, ElementsAre(11u));
    EXPECT_THAT(flow.GetOutcome().services, ElementsAre(0u));
    EXPECT_EQ(kChanged | kEnded, result.flags & (kChanged | kEnded));
    // value_or(0) accepts both an absent application and one reported as 0.
    EXPECT_EQ(0u, flow.GetOutcome().client_application.value_or(0));
    EXPECT_EQ(0u, flow.GetOutcome().server_application.value_or(0));
}

TEST(QuicDissectorTest, LongerIdsWithARaisedLimit) {
    Dissector dissector(Config{}, nullptr);
    // The type inside std::any matters: a plain 25 is an int and is refused as a mismatch, as
    // QuicSettingsTest checks.
    ASSERT_EQ(Result::Success, dissector.SetConfigParameter("quic_max_connection_id_length", std::any(std::uint8_t{25})));
    // 21 is one above the default limit and 25 is the raised limit itself; 26 is refused below.
    for (const std::size_t length : {21u, 25u}) {
        DissectorFlow flow(dissector, kIpProtocolUdp);
        Initial initial;
        initial.destination_id = length;
        initial.source_id = length;
        EXPECT_EQ(Result::Finished, flow.Feed(kClient, initial.Bytes())) << length;
        EXPECT_EQ(length, flow.StateAs<ParserContext>().client_connection_id.size());
    }
    DissectorFlow flow(dissector, kIpProtocolUdp);
    EXPECT_EQ(Result::NotFound, flow.Feed(kClient, With([](Initial& i) { i.destination_id = 26; }).Bytes()));
}

// Server and undefined directions answer NeedMoreData, even for a good Initial, yet each datagram
// uses up one packet: 7 + 1 reach the default limit of 8.
TEST(QuicDissectorTest, ServerDatagramsWaitAndCount) {
    const Dissector dissector(Config{}, nullptr);
    DissectorFlow flow(dissector, kIpProtocolUdp);
    const std::string server(1200, '\xC0');
    for (int i = 0; i < 7; ++i) EXPECT_EQ(Result::NeedMoreData, flow.Feed(kServer, server)) << i;
    EXPECT_EQ(Result::NeedMoreData, flow.Feed(net::Direction::Undefined, Initial{}.Bytes()));
    EXPECT_EQ(8u, flow.StateAs<ParserContext>().packets_seen);
    // The ninth call is refused before anything is parsed, even a good Initial.
    EXPECT_EQ(Result::NotFound, flow.Feed(kClient, Initial{}.Bytes()));
    EXPECT_THAT(flow.Classification().protocols, IsEmpty());
}

TEST(QuicDissectorTest, EmptyAndShortPayloadsCount) {
    // A limit of one packet: the empty server payload uses it up, so the good Initial after it
    // comes too late.
    const Dissector dissector(Config{1, 20}, nullptr);
    DissectorFlow flow(dissector, kIpProtocolUdp);
    EXPECT_EQ(Result::NeedMoreData, flow.Feed(kServer, std::string_view()));
    EXPECT_EQ(Result::NotFound, flow.Feed(kClient, Initial{}.Bytes()));
}

// If the count wrapped from 255 to 0, the flow would be open again and one of the Initials would
// be accepted. It has to stay at 255 however many calls follow.
TEST(QuicDissectorTest, TheCounterStopsAtTheHighestLimit) {
    const Dissector dissector(Config{255, 20}, nullptr);
    DissectorFlow flow(dissector, kIpProtocolUdp);
    for (int i = 0; i < 255; ++i) ASSERT_EQ(Result::NeedMoreData, flow.Feed(kServer, "x")) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Result::NotFound, flow.Feed(kClient, Initial{}.Bytes()));
    EXPECT_EQ(255u, flow.StateAs<ParserContext>().packets_seen);
}

TEST(QuicDissectorTest, ContextOfAnotherDissectorFails) {
    auto logger = std::make_shared<CapturingLogger>(1);
    const Dissector dissector(Config{}, logger);
    DissectorContext other;  // the empty alternative
    ClassificationResult result;
    net::Data tunnel;
    Scratch scratch;
    // The arguments hold pointers to the locals above, so those have to outlive the call.
    DissectArguments arguments{&other, &tunnel, &result, &scratch};
    const std::string datagram = Initial{}.Bytes();
    EXPECT_EQ(Result::Failed, dissector.Dissect(PacketInfo{AsData(datagram), kClient, nullptr, 0}, arguments));
}

struct VarIntCase {
    const char* name;
    std::string bytes;
    // Unset when the read must fail. `consumed` is then 0, since a failed read leaves the reader
    // where it was.
    std::optional<std::uint64_t> value;
    std::size_t consumed;
};
void PrintTo(const VarIntCase& c, std::ostream* os) { *os << c.name; }

class QuicVarIntTest : public ::testing::TestWithParam<VarIntCase> {};

// The byte required after the integer is looked for but not consumed, so the position ends right
// behind the integer.
TEST_P(QuicVarIntTest, ReadsTheValueAndNeedsAByteAfterIt) {
    ByteReader reader(AsData(GetParam().bytes));
    EXPECT_EQ(GetParam().value, Dissector::ReadVarInt(reader));
    EXPECT_EQ(GetParam().consumed, reader.Position());
}

// The value is what remains once the two prefix bits are cleared: 0x7B 0xBD becomes 0x3BBD =
// 15293. Successful cases carry an extra 0xFF as the required next byte; the same integers without
// it give nothing. Of the nine 0xFF bytes, eight form the largest value, 2^62 - 1.
const VarIntCase kVarIntCases[] = {
    {"OneByte", std::string("\x25\xFF", 2), 0x25, 1},
    {"TwoBytes", std::string("\x7B\xBD\xFF", 3), 15293, 2},
    {"FourBytes", std::string("\x9D\x7F\x3E\x7D\xFF", 5), 494878333, 4},
    {"EightBytes", std::string("\xC2\x19\x7C\x5E\xFF\x14\xE8\x8C\xFF", 9), 151288809941952652ull, 8},
    {"LargestEightBytes", std::string(9, '\xFF'), (1ull << 62) - 1, 8},
    {"OneByteEndsTheData", "\x25", std::nullopt, 0},
    {"EightBytesEndTheData", std::string("\xC2\x19\x7C\x5E\xFF\x14\xE8\x8C", 8), std::nullopt, 0},
    {"TwoBytesCut", "\x7B", std::nullopt, 0},
    {"Empty", "", std::nullopt, 0},
};

INSTANTIATE_TEST_SUITE_P(Quic, QuicVarIntTest, ::testing::ValuesIn(kVarIntCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(QuicHeaderTest, ParsesBothIdsAndStopsAfterTheSourceId) {
    // 1 + 4 bytes of first byte and version, 1 + 2 for the destination id and 1 + 3 for the source
    // id end at position 12, which leaves 0x66 as the rest.
    const std::string bytes = std::string("\xC0\x00\x00\x00\x01\x02\x11\x22\x03\x33\x44\x55\x66", 13);
    ByteReader reader(AsData(bytes));
    const std::optional<LongHeader> header = Dissector::ParseLongHeader(reader, 20);
    ASSERT_TRUE(header);
    EXPECT_THAT(header->destination_connection_id, ElementsAre(0x11, 0x22));
    EXPECT_THAT(header->source_connection_id, ElementsAre(0x33, 0x44, 0x55));
    EXPECT_THAT(header->rest, ElementsAre(0x66));
    EXPECT_EQ(12u, reader.Position());
}

TEST(QuicHeaderTest, ShortHeadersGiveNothingAndConsumeNothing) {
    // In order: nothing where the source id length should be, a destination id with 1 of 5 bytes,
    // a source id with 1 of 2, and a version cut short. The sizes differ, so the size in the
    // failure message identifies the case.
    for (const std::string& bytes :
         {std::string("\xC0\x00\x00\x00\x01\x00", 6), std::string("\xC0\x00\x00\x00\x01\x05\x11", 7),
          std::string("\xC0\x00\x00\x00\x01\x00\x02\x33", 8), std::string("\xC0\x00\x00", 3)}) {
        ByteReader reader(AsData(bytes));
        EXPECT_FALSE(Dissector::ParseLongHeader(reader, 20)) << bytes.size();
        EXPECT_EQ(0u, reader.Position());
        // ParseInitialPacket gets a reader of its own, so its answer does not depend on what the
        // first call did to the position.
        ByteReader again(AsData(bytes));
        EXPECT_FALSE(Dissector::ParseInitialPacket(again, 20)) << bytes.size();
    }
}

class QuicSettingsTest : public ::testing::Test {
protected:
    // Must be declared before dissector_, since members are initialised in that order and the
    // dissector logs its creation from the constructor.
    std::shared_ptr<CapturingLogger> logger_ = std::make_shared<CapturingLogger>(1);
    Dissector dissector_{Config{}, logger_};
};

TEST_F(QuicSettingsTest, Settings) {
    // For each setting: refused values with their messages, accepted values, and the default. 0
    // has the right type but is out of range, while the bare 25 is an int and fails on its type.
    qarvo3::testing::ExpectSettings(
        dissector_,
        {.logger = logger_.get(),
         .settings = {{"quic_max_number_of_packets_to_scan",
                       {},
                       {{std::uint8_t{3}, "quic dissector parameter '[quic_max_number_of_packets_to_scan]' was set to [3]."}},
                       std::uint8_t{8}},
                      {"quic_max_connection_id_length",
                       {{std::uint8_t{0},
                         "Failed to set quic dissector parameter '[quic_max_connection_id_length]'. Invalid number [0]."},
                        {25, "Failed to set quic dissector parameter '[quic_max_connection_id_length]'. Parameter type mismatch."}},
                       {},
                       std::uint8_t{20}}},
         .missing = {{"quic_other"}}});
}

TEST_F(QuicSettingsTest, IdentityAndAttributes) {
    EXPECT_EQ(11u, dissector_.GetProtocolId());
    EXPECT_EQ("quic", dissector_.GetName());
    EXPECT_TRUE(logger_->Has(1, "quic dissector was created."));
    // Both attribute calls answer NotFound, whatever the state of the settings, and the reason is
    // logged at level 4.
    EXPECT_EQ(Result::NotFound, dissector_.AttributeRegister("x"));
    EXPECT_EQ(Result::NotFound, dissector_.AttributeDeregister("x"));
    EXPECT_TRUE(logger_->Has(4, "quic dissector does not have supported attributes yet."));
}

}  // namespace
}  // namespace qarvo3::quic
