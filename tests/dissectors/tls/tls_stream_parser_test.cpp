#include "dissectors/tls/tls_stream_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dissectors/tls/tls_test_messages.h"
#include "support/capturing_logger.h"

namespace qarvo3::tls {
namespace {

using namespace qarvo3::tls::testing;
using net::Direction;

// What one direction of a flow gives: the result of its last payload and what the context holds.
struct Outcome {
    Result last = Result::Success;
    std::string server_name;
    std::optional<ProtocolId> alpn;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "{" << ResultName(o.last) << ", sni '" << o.server_name << "', alpn "
        << (o.alpn ? std::to_string(*o.alpn) : "none") << "}";
}

class ParserFlow {
public:
    // Tracing is off unless a test reads the messages: it would dominate the cut tables.
    explicit ParserFlow(std::uint64_t limit = 16385, int threshold = 4)
        : capture(std::make_shared<qarvo3::testing::CapturingLogger>(threshold)), limit_(limit) {}

    Result Feed(net::Data payload, Direction direction = Direction::Request) {
        TlsStreamParser parser(logger_, limit_, context);
        return parser.ProcessData(payload, direction);
    }
    Outcome Report(Result last) const { return {last, context.server_name, context.alpn_protocol}; }

    ParserContext context;
    std::shared_ptr<qarvo3::testing::CapturingLogger> capture;

private:
    utils::LoggerPtr logger_ = capture;
    std::uint64_t limit_;
};

net::Data View(const Bytes& b) { return {b.data(), b.size()}; }

Outcome FeedWhole(const Bytes& stream, Direction direction = Direction::Request) {
    ParserFlow flow;
    return flow.Report(flow.Feed(stream, direction));
}

// Feeds the pieces until one gives a verdict other than "parsed" or "wait".
Outcome FeedPieces(const Bytes& stream, const std::vector<std::size_t>& cuts,
                   Direction direction = Direction::Request) {
    ParserFlow flow;
    std::size_t from = 0;
    Result last = Result::Success;
    for (std::size_t cut : cuts) {
        last = flow.Feed(View(stream).subspan(from, cut - from), direction);
        if (last != Result::Success && last != Result::NeedMoreData) return flow.Report(last);
        from = cut;
    }
    return flow.Report(flow.Feed(View(stream).subspan(from), direction));
}

void ExpectSameAtEveryCut(const Bytes& stream, const Outcome& whole, Direction direction = Direction::Request) {
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(::testing::Message() << "cut at byte " << cut);
        EXPECT_EQ(whole, FeedPieces(stream, {cut}, direction));
    }
}

// ---- Real handshakes: openssl s_client/s_server over TLS 1.2 and 1.3, and curl.

struct CapturedCase {
    std::string name;  // data/<name>.bin
    Direction direction;
    Outcome expected;
};

void PrintTo(const CapturedCase& c, std::ostream* os) { *os << c.name; }

const std::vector<CapturedCase> kCapturedCases = {
    // The client offers only "h2"; the TLS 1.2 server selects it in its ServerHello.
    {"tls12_client", Direction::Request, {Result::Success, "www.example.test", 4}},
    {"tls12_server", Direction::Response, {Result::Success, "", 4}},
    // TLS 1.3 servers send ALPN encrypted: the server side reveals nothing.
    {"tls13_client", Direction::Request, {Result::Success, "www.example.test", 4}},
    {"tls13_server", Direction::Response, {Result::Success, "", std::nullopt}},
    // curl offers "h2" and "http/1.1": no single kind.
    {"curl_client", Direction::Request, {Result::Success, "www.example.test", std::nullopt}},
    {"curl_server", Direction::Response, {Result::Success, "", std::nullopt}},
};

class CapturedHandshakeTest : public ::testing::TestWithParam<CapturedCase> {
protected:
    Bytes stream_ = Captured(GetParam().name);
};

TEST_P(CapturedHandshakeTest, WholeStreamGivesServerNameAndAlpn) {
    ASSERT_FALSE(stream_.empty());
    EXPECT_EQ(GetParam().expected, FeedWhole(stream_, GetParam().direction));
}

TEST_P(CapturedHandshakeTest, EveryCutGivesTheSameOutcome) {
    ExpectSameAtEveryCut(stream_, GetParam().expected, GetParam().direction);
}

TEST_P(CapturedHandshakeTest, ByteByByteGivesTheSameOutcome) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < stream_.size(); ++i) cuts.push_back(i);
    EXPECT_EQ(GetParam().expected, FeedPieces(stream_, cuts, GetParam().direction));
}

TEST_P(CapturedHandshakeTest, ThreePiecesGiveTheSameOutcome) {
    // The hellos at every pair of cuts; the longer server flights at a stride.
    const std::size_t end = std::min<std::size_t>(stream_.size(), 600);
    const std::size_t stride = GetParam().direction == Direction::Request ? 1 : 7;
    for (std::size_t first = 1; first < end; first += stride) {
        for (std::size_t second = first + 1; second < end; second += stride) {
            SCOPED_TRACE(::testing::Message() << "cuts at " << first << " and " << second);
            ASSERT_EQ(GetParam().expected, FeedPieces(stream_, {first, second}, GetParam().direction));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tls, CapturedHandshakeTest, ::testing::ValuesIn(kCapturedCases),
                         [](const auto& p) { return p.param.name; });

// Both directions of a real flow interleaved while the client's hello is cut at any byte.
TEST(TlsStreamParserTest, InterleavedDirectionsWhileOneIsCut) {
    const Bytes client = Captured("tls12_client");
    const Bytes server = Captured("tls12_server");
    const std::size_t hello_end = 5 + (client[3] << 8 | client[4]);
    for (std::size_t cut = 1; cut < hello_end; ++cut) {
        SCOPED_TRACE(::testing::Message() << "client cut at byte " << cut);
        ParserFlow flow;
        EXPECT_EQ(Result::NeedMoreData, flow.Feed(View(client).first(cut), Direction::Request));
        EXPECT_EQ(Result::Success, flow.Feed(server, Direction::Response));
        EXPECT_EQ(Result::Success, flow.Feed(View(client).subspan(cut), Direction::Request));
        EXPECT_EQ("www.example.test", flow.context.server_name);
        EXPECT_EQ(std::optional<ProtocolId>(4), flow.context.alpn_protocol);
    }
}

// ---- Hand-built records.

struct RecordCase {
    std::string name;
    Bytes payload;
    Outcome expected;
    // A refused record is "not TLS" only when it ends the payload, so a cut behind it differs.
    bool same_at_every_cut = true;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

const Bytes kServerHelloDone = Handshake(14, {});
const Bytes kCertificate = Handshake(11, Bytes(300, 0x5C));
const Bytes kFollowingHello = ClientHelloRecord(ServerNameExtension("next.example.test"));

Bytes WithName(Bytes hello_record, std::size_t offset, std::uint8_t value) {
    hello_record.at(offset) = value;
    return hello_record;
}

// A ClientHello whose server_name extension claims a longer name than the extension holds,
// with more bytes behind it that would cover the claim.
Bytes OverlongServerName() {
    Bytes sni = ServerNameExtension("www.example.test");
    sni[8] = 40;  // the name length
    return ClientHelloRecord(Concat({sni, AlpnExtension({"h2"}), Extension(21, Bytes(40, 0))}));
}

// A ClientHello whose extensions block is declared shorter than the extension in it.
Bytes ExtensionPastItsBlock() {
    const Bytes extensions = ServerNameExtension("www.example.test");
    Bytes body = ClientHelloBody(Extensions(extensions, 10));
    return Record(22, Handshake(1, body));
}

// A hello with bytes after its extensions, inside its declared length.
Bytes TrailingBytesInHello() {
    Bytes body = ClientHelloBody(Extensions(ServerNameExtension("www.example.test")));
    body.insert(body.end(), {0xEE, 0xEE, 0xEE});
    return Record(22, Handshake(1, body));
}

Bytes EncryptedLooking(Bytes prefix, std::size_t length) {
    prefix.resize(length, 0x77);
    return Record(22, prefix);
}

const std::vector<RecordCase> kRecordCases = {
    {"ClientHelloWithServerNameAndH2",
     ClientHelloRecord(Concat({ServerNameExtension("www.example.test"), AlpnExtension({"h2"})})),
     {Result::Success, "www.example.test", 4}},
    {"ClientHelloWithoutSessionId",
     ClientHelloRecord(ServerNameExtension("a.example.test"), HelloOptions{0, 1}),
     {Result::Success, "a.example.test", std::nullopt}},
    {"AlpnHttp11Alone", ClientHelloRecord(AlpnExtension({"http/1.1"})), {Result::Success, "", 3}},
    {"AlpnHttp10Alone", ClientHelloRecord(AlpnExtension({"http/1.0", "spdy/3"})), {Result::Success, "", 3}},
    {"AlpnH2Alone", ClientHelloRecord(AlpnExtension({"h2"})), {Result::Success, "", 4}},
    {"AlpnBothKindsRecordNothing", ClientHelloRecord(AlpnExtension({"h2", "http/1.1"})), {Result::Success, "", {}}},
    {"AlpnInCapitalsRecordsNothing", ClientHelloRecord(AlpnExtension({"HTTP/1.1"})), {Result::Success, "", {}}},
    {"AlpnEmptyList", ClientHelloRecord(AlpnExtension({})), {Result::Success, "", {}}},
    {"AlpnEntryPastItsList",
     ClientHelloRecord(Extension(16, Bytes{0x00, 0x03, 0x05, 'h', '2'})),
     {Result::Malformed, "", {}}},
    {"ServerHelloSelectingH2", ServerHelloRecord(AlpnExtension({"h2"})), {Result::Success, "", 4}},
    {"ServerHelloWithEmptyServerName", ServerHelloRecord(Extension(0, {})), {Result::Success, "", {}}},
    {"ServerHelloWithoutExtensions", Record(22, Handshake(2, ServerHelloBody({}))), {Result::Success, "", {}}},
    {"EmptyExtensionsListThenAMessageInTheSameRecord",
     Concat({Record(22, Concat({Handshake(2, ServerHelloBody(Extensions({}))), kServerHelloDone})),
             kFollowingHello}),
     {Result::Success, "next.example.test", {}}},
    {"BytesAfterTheExtensionsAreCountedOff", Concat({TrailingBytesInHello(), kFollowingHello}),
     {Result::Success, "next.example.test", {}}},
    {"ServerFlightInOneRecord",
     Record(22, Concat({Handshake(2, ServerHelloBody(Extensions(AlpnExtension({"http/1.1"})))), kCertificate,
                        kServerHelloDone})),
     {Result::Success, "", 3}},
    {"ServerFlightInRecordsWithChangeCipherSpec",
     Concat({ServerHelloRecord(AlpnExtension({"h2"})), Record(22, kCertificate), Record(20, {0x01}),
             FilledRecord(23, 600)}),
     {Result::Success, "", 4}},
    {"SecondServerNameReplacesTheFirst",
     Concat({ClientHelloRecord(ServerNameExtension("first.example.test")), kFollowingHello}),
     {Result::Success, "next.example.test", {}}},
    {"ExtensionRunningPastTheExtensionsBlock", ExtensionPastItsBlock(), {Result::Malformed, "", {}}},
    {"ServerNameLongerThanItsExtension", OverlongServerName(), {Result::Malformed, "", {}}},
    {"EmptyCompressionMethods", ClientHelloRecord({}, HelloOptions{32, 0}), {Result::Malformed, "", {}}},
    {"SessionIdPastTheHello", WithName(ClientHelloRecord({}), 5 + 4 + 34, 0xF0), {Result::Malformed, "", {}}},
    {"HelloShorterThanItsFixedFields", Record(22, Handshake(1, Bytes(10, 0x03))), {Result::Malformed, "", {}}},
    {"CipherSuitesPastTheHello",
     WithName(ClientHelloRecord(ServerNameExtension("www.example.test")), 5 + 4 + 35 + 32, 0x7F),
     {Result::Malformed, "", {}}},
    {"CertificateIsSkipped", Record(22, kCertificate), {Result::Success, "", {}}},
    {"HandshakeType7IsNotTls", Record(22, Handshake(7, Bytes(8, 0))), {Result::NotFound, "", {}}},
    {"MessageLongerThanItsRecord", WithName(Record(22, kServerHelloDone), 8, 9), {Result::NotFound, "", {}}},
    {"FewerThanFourRecordBytesAfterAMessage", Record(22, Concat({kServerHelloDone, Bytes{0x01, 0x02}})),
     {Result::NotFound, "", {}}},
    {"FewerThanFourRecordBytesLookingEncrypted", Record(22, Concat({kServerHelloDone, Bytes{0x00, 0x05, 0x00}})),
     {Result::NotFound, "", {}}},
    {"FiveZeroBytesLookEncrypted", EncryptedLooking(Bytes(5, 0x00), 40), {Result::Success, "", {}}},
    {"NonZeroLengthHighByteLooksEncrypted", EncryptedLooking(Bytes{0x01, 0x09}, 40), {Result::Success, "", {}}},
    {"ShortZeroBodyIsAnEmptyMessage", Record(22, Bytes(8, 0x00)), {Result::Success, "", {}}},
    {"EncryptedRecordThenClientHello", Concat({EncryptedLooking(Bytes(5, 0x00), 40), kFollowingHello}),
     {Result::Success, "next.example.test", {}}},
    {"ChangeCipherSpecOfOneByte", Record(20, {0x01}), {Result::Success, "", {}}},
    {"ChangeCipherSpecOfTwoBytes", Record(20, {0x01, 0x01}), {Result::NotFound, "", {}}},
    {"ChangeCipherSpecOfTwoBytesThenAHello", Concat({Record(20, {0x01, 0x01}), kFollowingHello}),
     {Result::Success, "next.example.test", {}}, false},
    {"Alert", Record(21, {0x02, 0x28}), {Result::Success, "", {}}},
    {"EmptyApplicationData", Record(23, {}), {Result::Success, "", {}}},
    {"RecordType24", Record(24, {0x01}), {Result::NotFound, "", {}}},
    {"RecordType19", Record(19, {0x01}), {Result::NotFound, "", {}}},
    {"Version0305", Record(23, {0x01}, 0x0305), {Result::NotFound, "", {}}},
    {"Version0300", Record(23, {0x01}, 0x0300), {Result::Success, "", {}}},
    {"Version0200", Record(23, {0x01}, 0x0200), {Result::NotFound, "", {}}},
    {"HandshakeRecordOfThreeBytes", Record(22, {0x0E, 0x00, 0x00}), {Result::NotFound, "", {}}},
    {"HandshakeRecordAtItsLimit", FilledRecord(22, kMaxHandshakeRecordLength), {Result::Success, "", {}}},
    {"HandshakeRecordAboveItsLimit", FilledRecord(22, kMaxHandshakeRecordLength + 1), {Result::NotFound, "", {}}},
    {"ApplicationDataAtItsLimit", FilledRecord(23, kMaxOtherRecordLength), {Result::Success, "", {}}},
    {"ApplicationDataAboveItsLimit", FilledRecord(23, kMaxOtherRecordLength + 1), {Result::NotFound, "", {}}},
    {"AlertAtTheLimit", FilledRecord(21, kMaxOtherRecordLength), {Result::Success, "", {}}},
    {"ChangeCipherSpecAboveTheLimit", FilledRecord(20, kMaxOtherRecordLength + 1), {Result::NotFound, "", {}}},
};

std::vector<RecordCase> CutInvariantRecordCases() {
    std::vector<RecordCase> cases;
    for (const RecordCase& c : kRecordCases)
        if (c.same_at_every_cut) cases.push_back(c);
    return cases;
}

class RecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, WholePayload) { EXPECT_EQ(GetParam().expected, FeedWhole(GetParam().payload)); }

INSTANTIATE_TEST_SUITE_P(Tls, RecordTest, ::testing::ValuesIn(kRecordCases),
                         [](const auto& p) { return p.param.name; });

class RecordCutTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordCutTest, EveryCutGivesTheSameOutcome) { ExpectSameAtEveryCut(GetParam().payload, GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Tls, RecordCutTest, ::testing::ValuesIn(CutInvariantRecordCases()),
                         [](const auto& p) { return p.param.name; });

// A refused record says "not TLS" only when nothing follows it in the payload.
TEST(TlsStreamParserTest, RefusedRecordCountsOnlyAtThePayloadEnd) {
    const Bytes refused = Record(20, {0x01, 0x01});
    const Bytes stream = Concat({refused, kFollowingHello});
    ParserFlow flow;
    EXPECT_EQ(Result::NotFound, flow.Feed(View(stream).first(refused.size())));
    EXPECT_EQ(Result::Success, flow.Feed(View(stream).subspan(refused.size())));
    EXPECT_EQ("next.example.test", flow.context.server_name);
}

// A payload that ends after a whole message keeps the record's place: the next payload goes on
// with the record's next message instead of reading a record header.
TEST(TlsStreamParserTest, PayloadEndingBetweenMessagesOfARecord) {
    const Bytes server_hello = Handshake(2, ServerHelloBody(Extensions(AlpnExtension({"h2"}))));
    const Bytes record = Record(22, Concat({server_hello, kCertificate, kServerHelloDone}));
    const std::size_t first_end = 5 + server_hello.size();
    const std::size_t second_end = first_end + kCertificate.size();
    ParserFlow flow;
    EXPECT_EQ(Result::Success, flow.Feed(View(record).first(first_end), Direction::Response));
    EXPECT_EQ(std::optional<ProtocolId>(4), flow.context.alpn_protocol);
    EXPECT_EQ(Result::Success, flow.Feed(View(record).subspan(first_end, second_end - first_end), Direction::Response));
    EXPECT_EQ(Result::Success, flow.Feed(View(record).subspan(second_end), Direction::Response));
    EXPECT_EQ(Result::Success, flow.Feed(kFollowingHello, Direction::Response));
    EXPECT_EQ("next.example.test", flow.context.server_name);
}

// Large records are counted off across payloads, each payload answering that the record goes on.
TEST(TlsStreamParserTest, LargeApplicationDataAcrossPayloads) {
    const Bytes stream = Concat({FilledRecord(23, kMaxOtherRecordLength), kFollowingHello});
    const std::size_t record_end = 5 + kMaxOtherRecordLength;
    ParserFlow flow;
    std::size_t from = 0;
    for (; from + 1448 < record_end; from += 1448)
        ASSERT_EQ(Result::NeedMoreData, flow.Feed(View(stream).subspan(from, 1448))) << "at " << from;
    EXPECT_EQ(Result::Success, flow.Feed(View(stream).subspan(from)));
    EXPECT_EQ("next.example.test", flow.context.server_name);
}

TEST(TlsStreamParserTest, StepAboveTheBufferLimitFails) {
    const Bytes hello = ClientHelloRecord(ServerNameExtension(std::string(200, 'a') + ".example.test"));
    ParserFlow flow(64);
    Result result = flow.Feed(View(hello).first(5 + 4 + 34 + 1 + 32 + 2 + 4 + 2 + 2 + 4 + 10));
    EXPECT_EQ(Result::Failed, result);
}

TEST(TlsStreamParserTest, PayloadWithoutDirectionIsMalformed) {
    ParserFlow flow;
    EXPECT_EQ(Result::Malformed, flow.Feed(kFollowingHello, Direction::Undefined));
}

TEST(TlsStreamParserTest, ServerNameOutlivesThePayload) {
    ParserFlow flow;
    {
        Bytes hello = kFollowingHello;
        ASSERT_EQ(Result::Success, flow.Feed(hello));
        std::fill(hello.begin(), hello.end(), 0);
    }
    EXPECT_EQ("next.example.test", flow.context.server_name);
}

struct MessageCase {
    std::string name;
    Bytes payload;
    unsigned level;
    std::string message;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class ParserMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ParserMessageTest, LogsItsFinding) {
    ParserFlow flow(16385, 1);
    flow.Feed(GetParam().payload);
    EXPECT_TRUE(flow.capture->Has(GetParam().level, GetParam().message))
        << ::testing::PrintToString(flow.capture->Messages());
}

INSTANTIATE_TEST_SUITE_P(
    Tls, ParserMessageTest,
    ::testing::Values(
        MessageCase{"ServerName", kFollowingHello, 1, "Found SNI [next.example.test]."},
        MessageCase{"ServerNameWithControls", ClientHelloRecord(ServerNameExtension("a\nb\x1b")), 1,
                    "Found SNI [a\\x0ab\\x1b]."},
        // A name cannot imitate an escape, and a huge one gives a message of bounded size.
        MessageCase{"ServerNameWithBackslash", ClientHelloRecord(ServerNameExtension("a\\x0ab")), 1,
                    "Found SNI [a\\x5cx0ab]."},
        MessageCase{"HugeServerName", ClientHelloRecord(ServerNameExtension(std::string(16000, 'n'))), 1,
                    "Found SNI [" + std::string(256, 'n') + "... (16000 bytes)]."},
        MessageCase{"Alpn", ClientHelloRecord(AlpnExtension({"h2"})), 1,
                    "Detect protocol negotiation [optional(4)] into TLS packet\n"},
        MessageCase{"EmptyCompressionMethods", ClientHelloRecord({}, HelloOptions{32, 0}), 4,
                    "Invalid TLS CompressionMethod length [0]."},
        MessageCase{"Version", Record(23, {0x01}, 0x0305), 1, "Not found TLS Version, current version [0x305]."},
        MessageCase{"RecordType", Record(24, {0x01}), 1, "Not found TLS RecordType, current type [0x18]."},
        MessageCase{"Alert", Record(21, {0x02, 0x28}), 1, "TLS Alert level [Fatal] description [HandshakeFailure]"},
        MessageCase{"EncryptedLooking", EncryptedLooking(Bytes(5, 0x00), 40), 2,
                    "Invalid TLS HandshakeLayer size. Possible encrypted handshake message. RecordLayer length [40]."},
        MessageCase{"ServerNameLength", OverlongServerName(), 4,
                    "Invalid ServerName length [40] more extension length [21]."}),
    [](const auto& p) { return p.param.name; });

// After its ChangeCipherSpec a side's handshake records are encrypted (its Finished message):
// bytes that happen to look like a header with a huge length are counted off, not read.
struct CipherChangeCase {
    std::string name;
    Direction direction;
    bool cipher_changed;
    Result expected;
};
void PrintTo(const CipherChangeCase& c, std::ostream* os) { *os << c.name; }

class CipherChangeTest : public ::testing::TestWithParam<CipherChangeCase> {};

TEST_P(CipherChangeTest, EncryptedFinishedIsCountedOff) {
    const CipherChangeCase& c = GetParam();
    // A 40-byte handshake record whose first bytes read as type 0x14 with length 63575.
    const Bytes finished = EncryptedLooking(Bytes{0x14, 0x00, 0xF8, 0x57, 0x2A}, 40);
    ParserFlow flow(16385, 1);
    if (c.cipher_changed) {
        ASSERT_EQ(Result::Success, flow.Feed(Record(20, {0x01}), c.direction));
    }
    EXPECT_EQ(c.expected, flow.Feed(finished, c.direction));
    // The other side has not changed its cipher: its next hello is still read.
    const Direction other = c.direction == Direction::Request ? Direction::Response : Direction::Request;
    EXPECT_EQ(Result::Success, flow.Feed(ServerHelloRecord({}), other));
}

INSTANTIATE_TEST_SUITE_P(
    Tls, CipherChangeTest,
    ::testing::Values(CipherChangeCase{"ClientAfterChangeCipherSpec", Direction::Request, true, Result::Success},
                      CipherChangeCase{"ServerAfterChangeCipherSpec", Direction::Response, true, Result::Success},
                      CipherChangeCase{"ClientWithoutChangeCipherSpec", Direction::Request, false, Result::NotFound},
                      CipherChangeCase{"ServerWithoutChangeCipherSpec", Direction::Response, false, Result::NotFound}),
    [](const auto& p) { return p.param.name; });

// An encrypted handshake record is ciphertext: it has the bound of application data, not the
// bound of a plaintext handshake record.
struct CiphertextLengthCase {
    std::string name;
    std::uint8_t type;
    std::size_t length;
    Result expected;
};
void PrintTo(const CiphertextLengthCase& c, std::ostream* os) { *os << c.name; }

class CiphertextLengthTest : public ::testing::TestWithParam<CiphertextLengthCase> {};

TEST_P(CiphertextLengthTest, AfterChangeCipherSpec) {
    const CiphertextLengthCase& c = GetParam();
    for (const Direction direction : {Direction::Request, Direction::Response}) {
        SCOPED_TRACE(static_cast<int>(direction));
        ParserFlow flow;
        ASSERT_EQ(Result::Success, flow.Feed(Record(20, {0x01}), direction));
        EXPECT_EQ(c.expected, flow.Feed(FilledRecord(c.type, c.length), direction));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tls, CiphertextLengthTest,
    ::testing::Values(
        CiphertextLengthCase{"HandshakeAbovePlaintextLimit", 22, kMaxHandshakeRecordLength + 1, Result::Success},
        CiphertextLengthCase{"HandshakeAtCiphertextLimit", 22, kMaxOtherRecordLength, Result::Success},
        CiphertextLengthCase{"HandshakeAboveCiphertextLimit", 22, kMaxOtherRecordLength + 1, Result::NotFound},
        CiphertextLengthCase{"ApplicationDataAtCiphertextLimit", 23, kMaxOtherRecordLength, Result::Success},
        CiphertextLengthCase{"ApplicationDataAboveCiphertextLimit", 23, kMaxOtherRecordLength + 1, Result::NotFound}),
    [](const auto& p) { return p.param.name; });

TEST(CipherChangeTest, EncryptedFinishedCutAnywhereIsCountedOff) {
    const Bytes stream = Concat({Record(20, {0x01}), EncryptedLooking(Bytes{0x14, 0x00, 0xF8, 0x57}, 40)});
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        ParserFlow flow;
        const Result first = flow.Feed(View(stream).first(cut));
        EXPECT_NE(Result::NotFound, first);
        EXPECT_EQ(Result::Success, flow.Feed(View(stream).subspan(cut)));
    }
}

}  // namespace
}  // namespace qarvo3::tls
