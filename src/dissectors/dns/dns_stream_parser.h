#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "dissectors/dns/name_text.h"
#include "dissectors/dns/parser_context.h"
#include "dissectors/dns/tunnel_finder.h"
#include "foundation/byte_reader.h"
#include "foundation/logger.h"
#include "foundation/net.h"
#include "foundation/result.h"
#include "stream_parser/basic_stream_parser.h"

namespace qarvo3::dns {

// The enumerator's name, or "" for a value without one.
std::string_view StateName(State state) noexcept;

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kTcpPrefixSize = 2;
inline constexpr std::size_t kMaxUdpPayload = 4096;
inline constexpr std::uint16_t kMaxUdpMessage = 512;  // without an EDNS record
inline constexpr std::size_t kMaxNameWireLength = 255;
inline constexpr std::size_t kMaxNameText = 253;
inline constexpr std::size_t kMaxLabelsPerName = 125;
inline constexpr std::size_t kMaxPointerHops = 64;
inline constexpr std::uint8_t kFramingTcp = 6;
inline constexpr std::uint8_t kFramingUdp = 17;

// The 32-bit TTL field of an OPT record.
struct TypeOpt {
    std::uint32_t raw = 0;
    std::uint8_t ExtendedRcode() const noexcept { return static_cast<std::uint8_t>(raw >> 24); }
    std::uint8_t Version() const noexcept { return static_cast<std::uint8_t>(raw >> 16); }
    std::uint16_t Flags() const noexcept { return static_cast<std::uint16_t>(raw); }
    std::uint16_t Z() const noexcept { return static_cast<std::uint16_t>(raw & 0x7FFFu); }
};

// Decides whether a payload holds DNS messages and decodes them: the TCP length prefix, the
// header, questions and records. A UDP datagram is one message; a TCP payload may hold several,
// and a message cut across segments is completed from the next segment of its direction. Built
// on the stack for one payload; the flow's context keeps what outlives it.
class DnsStreamParser : public stream::BasicStreamParser<DnsStreamParser, MetaData> {
public:
    // `saved` is where cut messages wait per direction (the context's, for TCP framing).
    DnsStreamParser(const utils::LoggerPtr& logger, std::uint64_t buffer_limit, ParserContext& context,
                    stream::SavedDirections<MetaData>& saved);

    // Success: every message in the payload was decoded (a cut last message is kept for the
    // next segment). NeedMoreData: the payload only started or continued a cut message.
    // NotFound: not DNS. Malformed: a bad section, name or record. Failed: the buffer limit.
    Result ProcessData(net::Data payload, net::Direction direction, std::uint8_t protocol, bool& tunnel);

    void SaveToMetaInfo(MetaData& saved) const noexcept;
    void LoadFromMetaInfo(const MetaData& saved) noexcept;

    // Decodes the name at `offset` of the message body; its inline labels end before `end`.
    Result GetName(NameText& name, std::size_t& offset, std::size_t end);

private:
    Result RunMessage();
    Result Step();
    Result Start();
    Result GetTcpMessageSize();
    Result CheckHeaderLayer();
    bool IsValidRequest(std::uint8_t opcode) const;
    bool IsValidResponse(std::uint8_t rcode) const;
    Result CheckSectionsSize();
    Result ParseSections();
    Result ReadOwnerName(dissect_utils::ByteReader& reader);
    Result CheckQuestionSection();
    Result CheckAnswerSection();
    Result ParseRecordDataOpt(std::uint16_t udp_payload_size, TypeOpt opt, std::uint16_t data_length);
    Result FinishMessage();
    Result ParseName(NameText& name, std::size_t offset, std::size_t end, std::size_t& after);
    bool ClassAllowed(std::uint16_t record_class) const noexcept;

    // Record data, read within the record's own data length (record_decoders.cpp).
    Result ParseRecordData(std::uint16_t type, std::uint32_t ttl, std::uint16_t data_length);
    Result ParseRecordDataIpv4();
    Result ParseRecordDataIpv6();
    Result ParseRecordDataOneDomainName(std::uint16_t type);
    Result ParseRecordDataSoa();
    Result ParseRecordDataMx();
    Result ParseRecordDataTxt();
    Result ParseRecordDataSrv();
    Result ParseRecordDataDs();
    Result ParseRecordDataRrSig();
    Result ParseRecordDataNsec();
    Result ParseRecordDataDnsKey();
    Result ParseRecordDataSvcb();
    Result ParseRecordDataCaa();
    Result ParseRecordDataUnknownType(std::uint16_t type);
    // The record's data: from the section offset, its data length long.
    dissect_utils::ByteReader RecordReader() const noexcept;
    // A name inside the record data at `at` bytes from its start; `at` moves past it.
    Result RecordName(NameText& name, std::size_t& at);
    // What keeping a record of this key would take, or 0 when it would not be kept. `stored` is
    // what its names and byte strings take beyond the record (kept_bytes): they are decoded and
    // measured first, so a record that will not be kept is never built.
    std::size_t KeptRecordBytes(std::uint16_t key, std::size_t stored) const noexcept;
    bool Keeps(std::uint16_t key, std::size_t stored = 0) const noexcept { return KeptRecordBytes(key, stored) != 0; }
    // Keeps the record, under the owner name, when the budget allows.
    void Store(std::uint16_t key, std::size_t stored, ResourceRecord&& record);
    // The strings of a TXT record and the parameters of an SVCB record: checked, scored and
    // logged with no record to fill, which measures them into `parts`; then collected, with
    // those parts, into a record that will be kept.
    struct KeptParts {
        std::size_t count = 0;
        std::size_t stored = 0;
    };
    Result ReadTxtStrings(dissect_utils::ByteReader reader, TxtRecord* record, KeptParts& parts);
    Result ReadSvcbParams(dissect_utils::ByteReader reader, SvcbRecord* record, KeptParts& parts);
    void StoreQuery(std::uint16_t type);
    std::size_t BudgetUsed() const noexcept;
    void BeginMessage() noexcept;
    void DropMessage() noexcept;

    ParserContext& context_;
    NameText name_;  // the owner name of the question or record being decoded
    TunnelFinder tunnel_finder_;
    std::uint16_t questions_ = 0;
    std::uint16_t answers_ = 0;
    std::uint16_t authorities_ = 0;
    std::uint16_t additionals_ = 0;
    std::size_t section_offset_ = 0;
    std::uint16_t message_size_ = 0;
    State state_ = State::Start;
    std::uint8_t framing_ = 0;
    bool update_ = false;
    bool opt_accepted_ = false;
    net::Data body_;  // the current message after its header
    std::size_t record_end_ = 0;
    std::size_t record_length_ = 0;
    // What the current message added to the flow's kept items, taken back when it fails.
    std::array<std::uint16_t, DecodedItems::kMaxRecords> added_keys_;  // the first added_records_ are set
    std::size_t added_records_ = 0;
    std::size_t queries_before_ = 0;
    std::size_t bytes_before_ = 0;
};

}  // namespace qarvo3::dns
