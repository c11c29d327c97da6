/*
 * Checks how the DNS parser decodes record data by feeding it whole UDP responses and reading back
 * the result, the kept records and the log. A table-driven test runs through record types with
 * accepted and malformed data, looking only at the result and at where the record is kept. Later
 * tests look at the decoded content, the message text and the name lookups. DecodeAnswer runs a
 * fresh parser for each message and returns a Decoded, which owns what the tests inspect once that
 * parser is gone.
 */
#include <memory>
#include <ostream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dissectors/dns/dns_messages.h"
#include "dissectors/dns/dns_stream_parser.h"
#include "support/bytes.h"
#include "support/capturing_logger.h"

namespace qarvo3::dns {
namespace {

using namespace qarvo3::dns::testing;
using qarvo3::testing::AsData;
using qarvo3::testing::CapturingLogger;

struct Decoded {
    Result result;
    std::shared_ptr<CapturingLogger> logger = std::make_shared<CapturingLogger>(1);
    ParserContext context;

    // Null means either that nothing was decoded or that no record has this key. Otherwise the
    // pointer leads into the context's own map, so it must not outlive this Decoded.
    const std::vector<ResourceRecord>* Under(std::uint16_t key) const {
        if (!context.decoded) return nullptr;
        const auto found = context.decoded->records.find(key);
        return found == context.decoded->records.end() ? nullptr : &found->second;
    }
};

// One UDP response answering a.example with one record of `type` holding `rdata`.
std::unique_ptr<Decoded> DecodeAnswer(std::uint16_t type, const std::string& rdata) {
    auto out = std::make_unique<Decoded>();
    stream::SavedDirections<MetaData> saved;
    bool tunnel = false;
    // A named pointer declared before the parser is destroyed after it, so the borrowed logger
    // stays valid throughout; the same order matters for the saved directions.
    const utils::LoggerPtr borrowed = out->logger;  // the parser borrows it for its lifetime
    DnsStreamParser parser(borrowed, 65535, out->context, saved);
    const std::string message = Answer("a.example", type, rdata);
    out->result = parser.ProcessData(AsData(message), net::Direction::Response, kFramingUdp, tunnel);
    return out;
}

const std::string kName = Name("ns.example");  // 12 bytes
// Five 32-bit numbers make 20 bytes. SoaShort drops one of them, leaving 19, which must be
// rejected.
const std::string kSoaTail = U32(1) + U32(2) + U32(3) + U32(4) + U32(5);
// The fields before the signer's name: 2 + 2 + 4 + 4 + 4 + 2 = 18 bytes. RrSigShort keeps 17, one
// too few.
const std::string kRrsigFixed = U16(1) + "\x08\x02" + U32(300) + U32(2000000000) + U32(1000000000) + U16(42);

struct RecordCase {
    const char* name;
    std::uint16_t type;
    std::string rdata;
    Result expected;
    // Differs from the type for HTTPS, where 65 is kept under 64. Malformed cases put 0 here, and
    // it is not read.
    std::uint16_t key;  // where the record is kept on success
};
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }
class RecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, DecodesWithinTheRecordData) {
    const RecordCase& c = GetParam();
    const auto decoded = DecodeAnswer(c.type, c.rdata);
    EXPECT_EQ(c.expected, decoded->result);
    if (c.expected == Result::Success) {
        // Stops the test here when nothing was kept, since the next line dereferences the pointer.
        ASSERT_NE(nullptr, decoded->Under(c.key));
        EXPECT_EQ(1u, decoded->Under(c.key)->size());
    } else {
        // A failed message may leave no decoded data or an empty set; both count as zero records.
        EXPECT_EQ(0u, decoded->context.decoded ? decoded->context.decoded->record_count : 0u);
    }
}

// Data with zero bytes is built with an explicit length, because a plain literal ends at its first
// zero: the address in "A" would shrink from 4 bytes to 1. Short cases often miss by a single
// byte, such as 15 of 16 for Aaaa. Others declare more than they hold: TxtStringPastTheData
// announces 6 bytes and has 5. The strings defined above must stay above, as they are initialized
// in order of definition.
const RecordCase kRecordCases[] = {
    {"A", 1, std::string("\xc0\x00\x02\x01", 4), Result::Success, 1},
    {"AShort", 1, std::string("\xc0\x00\x02", 3), Result::Malformed, 0},
    {"ALong", 1, std::string("\xc0\x00\x02\x01\x00", 5), Result::Malformed, 0},
    {"AEmpty", 1, "", Result::Malformed, 0},
    {"Aaaa", 28, std::string(16, '\x01'), Result::Success, 28},
    {"AaaaShort", 28, std::string(15, '\x01'), Result::Malformed, 0},
    {"Ns", 2, kName, Result::Success, 2},
    {"CnameThroughPointer", 5, "\x03www" + Pointer(12), Result::Success, 5},
    {"CnameShort", 5, kName.substr(0, kName.size() - 1), Result::Malformed, 0},
    {"Ptr", 12, kName, Result::Success, 12},
    {"Soa", 6, kName + Name("admin.example") + kSoaTail, Result::Success, 6},
    {"SoaShort", 6, kName + Name("admin.example") + kSoaTail.substr(1), Result::Malformed, 0},
    {"Mx", 15, U16(10) + Name("mail.example"), Result::Success, 15},
    {"MxShort", 15, std::string(1, '\0'), Result::Malformed, 0},
    {"MxNameShort", 15, U16(10) + Name("mail.example").substr(0, 5), Result::Malformed, 0},
    {"Txt", 16, "\x06v=spf1\x03" "abc", Result::Success, 16},
    {"TxtEmpty", 16, "", Result::Success, 16},
    {"TxtStringPastTheData", 16, "\x06v=spf", Result::Malformed, 0},
    {"Srv", 33, U16(1) + U16(2) + U16(5060) + Name("sip.example"), Result::Success, 33},
    {"SrvShort", 33, U16(1) + U16(2) + "\x13", Result::Malformed, 0},
    {"Ds", 43, U16(42) + "\x08\x02" + std::string(32, '\xaa'), Result::Success, 43},
    {"DsBelowMinimum", 43, U16(42) + "\x08", Result::Malformed, 0},
    {"RrSig", 46, kRrsigFixed + Name("example") + std::string(64, '\x55'), Result::Success, 46},
    {"RrSigShort", 46, kRrsigFixed.substr(0, 17), Result::Malformed, 0},
    {"Nsec", 47, Name("b.example") + std::string(8, '\x01'), Result::Success, 47},
    {"NsecBitmapShort", 47, Name("b.example") + std::string(7, '\x01'), Result::Malformed, 0},
    {"DnsKey", 48, U16(257) + "\x03\x0d" + std::string(64, '\x11'), Result::Success, 48},
    {"DnsKeyBelowMinimum", 48, U16(257) + "\x03", Result::Malformed, 0},
    {"Svcb", 64, U16(1) + Name("") + U16(1) + U16(3) + "\x02h2", Result::Success, 64},
    {"HttpsKeptAsSvcb", 65, U16(1) + Name("") + U16(1) + U16(3) + "\x02h2", Result::Success, 64},
    {"HttpsAliasForm", 65, U16(0) + Name("alias.example"), Result::Success, 64},
    {"SvcbValuePastTheData", 64, U16(1) + Name("") + U16(1) + U16(9) + "\x02h2", Result::Malformed, 0},
    {"SvcbShort", 64, std::string(1, '\0'), Result::Malformed, 0},
    {"Caa", 257, std::string("\x00\x05issue", 7) + "ca.example", Result::Success, 257},
    {"CaaTagWithHyphen", 257, std::string("\x00\x06iss-ue", 8) + "ca.example", Result::Malformed, 0},
    {"CaaTagPastTheData", 257, std::string("\x00\x09issue", 7), Result::Malformed, 0},
    {"CaaBelowMinimum", 257, std::string("\x00", 1), Result::Malformed, 0},
    {"Unknown", 99, "v=spf1 -all", Result::Success, 99},
};
// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Dns, RecordTest, ::testing::ValuesIn(kRecordCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DnsRecordContentTest, AddressIsKeptAsItStandsAndLoggedInMessageOrder) {
    const auto decoded = DecodeAnswer(1, std::string("\xc0\x00\x02\x01", 4));
    const auto& record = std::get<Ipv4Record>(decoded->Under(1)->front());
    EXPECT_EQ("a.example", record.name);
    // Reading byte by byte shows the address is kept in message order, whatever the host's byte
    // order.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record.address);
    EXPECT_EQ(192, bytes[0]);
    EXPECT_EQ(1, bytes[3]);
    EXPECT_TRUE(decoded->logger->Has(1, "Record type A IPv4 Address [192.0.2.1]."));
}

TEST(DnsRecordContentTest, TxtStringsAndSvcbParametersAreKept) {
    const auto txt = DecodeAnswer(16, "\x06v=spf1\x03" "abc");
    const auto& strings = std::get<TxtRecord>(txt->Under(16)->front()).strings;
    ASSERT_EQ(2u, strings.size());
    EXPECT_EQ("abc", std::string(strings[1].begin(), strings[1].end()));

    // Two parameters: key 1 with the 3 bytes "\x02h2", then key 3 with the 2 bytes of 443. The
    // second is found only if the first one's length is stepped over correctly.
    const auto https = DecodeAnswer(65, U16(1) + Name("") + U16(1) + U16(3) + "\x02h2" + U16(3) + U16(2) + U16(443));
    const auto& svcb = std::get<SvcbRecord>(https->Under(64)->front());
    ASSERT_EQ(2u, svcb.parameters.size());
    EXPECT_EQ(3, svcb.parameters[1].key);
}

TEST(DnsRecordContentTest, NamesInsideRecordsFollowPointers) {
    const auto decoded = DecodeAnswer(5, "\x03www" + Pointer(12));
    EXPECT_EQ("www.a.example", std::get<OneDomainRecord>(decoded->Under(5)->front()).domain);
}

TEST(DnsRecordContentTest, PeerTextInMessagesIsEscaped) {
    // The literal is split because "\x04a" would be read as the single byte 0x4a. The logged
    // length counts the 4 raw bytes, although the escape byte is printed as four characters.
    const auto decoded = DecodeAnswer(16, "\x04" "a\x1b[m");
    EXPECT_TRUE(decoded->logger->Has(1, "Record type TXT Length [4] TXT Data [a\\x1b[m]."));
}

TEST(DnsRecordContentTest, CnameThenAddressAreKeptUnderTheirTypes) {
    // Without a question the first record's owner starts at offset 12, so both pointers below
    // refer to it, including the one that serves as the second record's whole owner name.
    Header h{7, kResponse, 0x83, 0, 2, 0, 0};  // no question: the two records fit what a flow keeps
    const std::string owner = Name("a.example");
    const std::string message = h.Bytes() + Record(owner, 5, "\x03www" + Pointer(12)) +
                                Record(Pointer(12), 1, std::string("\x01\x02\x03\x04"));
    ParserContext context;
    stream::SavedDirections<MetaData> saved;
    bool tunnel = false;
    const utils::LoggerPtr none;
    DnsStreamParser parser(none, 65535, context, saved);
    ASSERT_EQ(Result::Success, parser.ProcessData(AsData(message), net::Direction::Response, kFramingUdp, tunnel));
    EXPECT_EQ(1u, context.decoded->records.at(5).size());
    EXPECT_EQ(1u, context.decoded->records.at(1).size());
}

// A number without a name gives an empty string. Naming is separate from decoding: type 257 has no
// name here, yet its records are decoded and kept.
TEST(DnsRecordNamesTest, TypesHaveTheirNames) {
    EXPECT_EQ("Https", TypeName(65));
    EXPECT_EQ("", TypeName(257));
    EXPECT_EQ("Ed25519", AlgorithmName(15));
    EXPECT_EQ("SHA384", DigestName(4));
    EXPECT_EQ("", SvcbKeyName(7));
}

}  // namespace
}  // namespace qarvo3::dns
