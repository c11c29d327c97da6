// GCC 12 misreads the moves of boost's small_vector with inline storage as over-reads.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

#include <array>
#include <cctype>
#include <cstring>

#include "dissectors/dns/dns_stream_parser.h"
#include "foundation/enum_names.h"
#include "foundation/log_text.h"

namespace qarvo3::dns {
namespace {

using dissect_utils::ByteReader;
using Bytes = std::span<const std::uint8_t>;
using Type = ResourceRecordTypes;

// One-step copy into owned storage. default_init leaves the new bytes unset, since memcpy
// overwrites them at once; the empty check keeps a possibly null source pointer away from memcpy.
// Up to 32 bytes stay inside the ByteString. A longer string takes one block of its exact size,
// which is what kept_bytes::Bytes charges: 33 bytes cost (33 + 23) rounded down to 48.
ByteString ToByteString(Bytes bytes) {
    ByteString out(bytes.size(), boost::container::default_init);
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}
// A view of the same bytes, not a copy: it is valid only while the message buffer is. The text may
// hold zeros or unprintable bytes, so it goes to the log only through LogText.
std::string_view AsText(Bytes bytes) noexcept { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// Types whose TTL the tunnel scorer weighs.
bool TtlChecked(std::uint16_t type) noexcept {
    // Casting any 16-bit number is defined because the enum has a fixed underlying type, so an
    // unlisted type simply lands in default. CAA has no enumerator and is compared as a number
    // there.
    switch (static_cast<ResourceRecordTypes>(type)) {
        case ResourceRecordTypes::A: case ResourceRecordTypes::Ns: case ResourceRecordTypes::Cname:
        case ResourceRecordTypes::Soa: case ResourceRecordTypes::Mx: case ResourceRecordTypes::Txt:
        case ResourceRecordTypes::Aaaa: case ResourceRecordTypes::Srv: case ResourceRecordTypes::RrSig:
        case ResourceRecordTypes::DnsKey:
            return true;
        default:
            return type == kTypeCaa;
    }
}

}  // namespace

std::string_view TypeName(std::uint16_t type) noexcept {
    using T = ResourceRecordTypes;
    // The table is written by hand beside the enum: a new enumerator needs its own entry here or
    // it has no name in the logs.
    static constexpr std::array kNames = {
        QARVO_ENUM_NAME(T, A), QARVO_ENUM_NAME(T, Ns), QARVO_ENUM_NAME(T, Md), QARVO_ENUM_NAME(T, Mf),
        QARVO_ENUM_NAME(T, Cname), QARVO_ENUM_NAME(T, Soa), QARVO_ENUM_NAME(T, Mb), QARVO_ENUM_NAME(T, Mg),
        QARVO_ENUM_NAME(T, Mr), QARVO_ENUM_NAME(T, Null), QARVO_ENUM_NAME(T, Wks), QARVO_ENUM_NAME(T, Ptr),
        QARVO_ENUM_NAME(T, Hinfo), QARVO_ENUM_NAME(T, Minfo), QARVO_ENUM_NAME(T, Mx), QARVO_ENUM_NAME(T, Txt),
        QARVO_ENUM_NAME(T, Rp), QARVO_ENUM_NAME(T, Afsdb), QARVO_ENUM_NAME(T, X25), QARVO_ENUM_NAME(T, Isdn),
        QARVO_ENUM_NAME(T, Rt), QARVO_ENUM_NAME(T, Nsap), QARVO_ENUM_NAME(T, NsapPtr), QARVO_ENUM_NAME(T, Sig),
        QARVO_ENUM_NAME(T, Key), QARVO_ENUM_NAME(T, Px), QARVO_ENUM_NAME(T, Gpos), QARVO_ENUM_NAME(T, Aaaa),
        QARVO_ENUM_NAME(T, Loc), QARVO_ENUM_NAME(T, Nxt), QARVO_ENUM_NAME(T, Eid), QARVO_ENUM_NAME(T, Nimloc),
        QARVO_ENUM_NAME(T, Srv), QARVO_ENUM_NAME(T, Atma), QARVO_ENUM_NAME(T, Naptr), QARVO_ENUM_NAME(T, Kx),
        QARVO_ENUM_NAME(T, Cert), QARVO_ENUM_NAME(T, A6), QARVO_ENUM_NAME(T, Dname), QARVO_ENUM_NAME(T, Sink),
        QARVO_ENUM_NAME(T, Opt), QARVO_ENUM_NAME(T, Apl), QARVO_ENUM_NAME(T, Ds), QARVO_ENUM_NAME(T, SshFp),
        QARVO_ENUM_NAME(T, IpsecKey), QARVO_ENUM_NAME(T, RrSig), QARVO_ENUM_NAME(T, Nsec),
        QARVO_ENUM_NAME(T, DnsKey), QARVO_ENUM_NAME(T, DhcId), QARVO_ENUM_NAME(T, Nsec3),
        QARVO_ENUM_NAME(T, Nsec3Param), QARVO_ENUM_NAME(T, Tlsa), QARVO_ENUM_NAME(T, Smimea),
        QARVO_ENUM_NAME(T, Hip), QARVO_ENUM_NAME(T, Ninfo), QARVO_ENUM_NAME(T, Rkey), QARVO_ENUM_NAME(T, TaLink),
        QARVO_ENUM_NAME(T, Cds), QARVO_ENUM_NAME(T, CdnsKey), QARVO_ENUM_NAME(T, OpenPgpKey),
        QARVO_ENUM_NAME(T, Csync), QARVO_ENUM_NAME(T, ZoneMd), QARVO_ENUM_NAME(T, Svcb), QARVO_ENUM_NAME(T, Https),
        QARVO_ENUM_NAME(T, Dsync), QARVO_ENUM_NAME(T, Spf), QARVO_ENUM_NAME(T, Uinfo), QARVO_ENUM_NAME(T, Uid),
        QARVO_ENUM_NAME(T, Gid), QARVO_ENUM_NAME(T, Unspec), QARVO_ENUM_NAME(T, Nid), QARVO_ENUM_NAME(T, L32),
        QARVO_ENUM_NAME(T, L64), QARVO_ENUM_NAME(T, Lp), QARVO_ENUM_NAME(T, Eui48), QARVO_ENUM_NAME(T, Eui64)};
    // The cast also covers numbers without an enumerator. CAA (257) is one, so its records log an
    // empty type name.
    return NameOf(static_cast<T>(type), kNames);
}

std::string_view AlgorithmName(std::uint8_t algorithm) noexcept {
    using A = Algorithms;
    static constexpr std::array kNames = {
        QARVO_ENUM_NAME(A, Reserved0), QARVO_ENUM_NAME(A, RSA_MD5), QARVO_ENUM_NAME(A, Diffie_Hellman),
        QARVO_ENUM_NAME(A, DSA_SHA1), QARVO_ENUM_NAME(A, Elliptic_Curve), QARVO_ENUM_NAME(A, RSA_SHA1),
        QARVO_ENUM_NAME(A, DSA_NSEC3_SHA1), QARVO_ENUM_NAME(A, RSA_SHA1_NSEC3_SHA1), QARVO_ENUM_NAME(A, RSA_SHA256),
        QARVO_ENUM_NAME(A, RSA_SHA512), QARVO_ENUM_NAME(A, GOST_R_34_10_2001),
        QARVO_ENUM_NAME(A, ECDSA_curveP256withSHA256), QARVO_ENUM_NAME(A, ECDSA_curveP384withSHA384),
        QARVO_ENUM_NAME(A, Ed25519), QARVO_ENUM_NAME(A, Ed448)};
    // Takes the raw wire byte, so callers pass it unchecked. Values in the enum's gaps, such as 9
    // and 11, give an empty name and do not make a record malformed.
    return NameOf(static_cast<A>(algorithm), kNames);
}

std::string_view DigestName(std::uint8_t digest) noexcept {
    using D = Digests;
    static constexpr std::array kNames = {QARVO_ENUM_NAME(D, Reserved0), QARVO_ENUM_NAME(D, SHA1),
                                          QARVO_ENUM_NAME(D, SHA256), QARVO_ENUM_NAME(D, GOST_R_34_11_94),
                                          QARVO_ENUM_NAME(D, SHA384)};
    return NameOf(static_cast<D>(digest), kNames);
}

std::string_view SvcbKeyName(std::uint16_t key) noexcept {
    using K = SvcbParamKeys;
    static constexpr std::array kNames = {QARVO_ENUM_NAME(K, Mandatory), QARVO_ENUM_NAME(K, Alpn),
                                          QARVO_ENUM_NAME(K, NoDefaultAlpn), QARVO_ENUM_NAME(K, Port),
                                          QARVO_ENUM_NAME(K, Ipv4Hint), QARVO_ENUM_NAME(K, Ech),
                                          QARVO_ENUM_NAME(K, Ipv6Hint)};
    return NameOf(static_cast<K>(key), kNames);
}

// Gives a new reader at position 0 on each call, limited to this record's data, so a decoder can't
// run into the next record. subspan checks nothing: section_offset_ + record_length_ must already
// be known to lie within body_ when a decoder is called.
ByteReader DnsStreamParser::RecordReader() const noexcept {
    return ByteReader(body_.subspan(section_offset_, record_length_));
}

// Decodes a name that starts `at` bytes into the record data and moves `at` past its wire form. It
// works on message offsets rather than on a RecordReader, because a DNS name may be compressed,
// with its tail elsewhere in the message. With section_offset_ 40 and `at` 2, decoding starts at
// 42; if it ends at 48, `at` becomes 8. On failure `at` keeps its old value.
Result DnsStreamParser::RecordName(NameText& name, std::size_t& at) {
    std::size_t offset = section_offset_ + at;
    if (GetName(name, offset, record_end_) != Result::Success) return Result::Malformed;
    // Back to an offset within the record, so that callers can hand it to Skip on a record reader.
    // It measures wire bytes, which for a compressed name are fewer than the characters in `name`.
    at = offset - section_offset_;
    return Result::Success;
}

// Chooses the decoder by type once the tunnel checks on type and TTL have run. Those come first so
// that they count a record even when its data then proves malformed. The decoders take position
// and length from section_offset_, record_length_ and record_end_, which must describe this record
// before the call.
Result DnsStreamParser::ParseRecordData(std::uint16_t type, std::uint32_t ttl, std::uint16_t data_length) {
    tunnel_finder_.CheckRecordType(type);
    if (TtlChecked(type)) tunnel_finder_.CheckTtl(ttl);
    switch (static_cast<ResourceRecordTypes>(type)) {
        case ResourceRecordTypes::A: return ParseRecordDataIpv4();
        case ResourceRecordTypes::Aaaa: return ParseRecordDataIpv6();
        // These three hold a single name and share a decoder; the type goes along so that each is
        // still filed under its own number.
        case ResourceRecordTypes::Ns:
        case ResourceRecordTypes::Cname:
        case ResourceRecordTypes::Ptr: return ParseRecordDataOneDomainName(type);
        case ResourceRecordTypes::Soa: return ParseRecordDataSoa();
        case ResourceRecordTypes::Mx: return ParseRecordDataMx();
        case ResourceRecordTypes::Txt: return ParseRecordDataTxt();
        case ResourceRecordTypes::Srv: return ParseRecordDataSrv();
        case ResourceRecordTypes::Ds: return ParseRecordDataDs();
        case ResourceRecordTypes::RrSig: return ParseRecordDataRrSig();
        case ResourceRecordTypes::Nsec: return ParseRecordDataNsec();
        case ResourceRecordTypes::DnsKey: return ParseRecordDataDnsKey();
        case ResourceRecordTypes::Svcb:
        case ResourceRecordTypes::Https: return ParseRecordDataSvcb();
        default:
            // CAA must be tested before the fallback, which would otherwise keep its data as raw
            // bytes. A type that has a name but no decoder, such as Naptr, takes the fallback too.
            if (type == kTypeCaa) return ParseRecordDataCaa();
            (void)data_length;
            return ParseRecordDataUnknownType(type);
    }
}

// The decoders below read and check every record; the parts of a record that take heap (names
// and byte strings) are copied only when the flow keeps it, and Store adds the owner name.

// An address is exactly its size: a record of another length is malformed.
Result DnsStreamParser::ParseRecordDataIpv4() {
    ByteReader reader = RecordReader();
    Bytes bytes;
    // Take alone would accept a longer record and ignore the tail; the Remaining test makes the
    // length exact. Five bytes are refused just as three are.
    if (reader.Remaining() != 4 || !reader.Take(4, bytes)) {
        QARVO_LOG(GetLogger(), 4u, "Fragment Dns Record type A.");
        return Result::Malformed;
    }
    QARVO_LOG(GetLogger(), 1u, "Record type A IPv4 Address [{}].",
              fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]));
    // Asked after the checks and the log, so a flow that keeps nothing more still has its records
    // validated and logged.
    if (!Keeps(TypeNumber(Type::A))) return Result::Success;
    Ipv4Record record;
    std::memcpy(&record.address, bytes.data(), 4);
    // The zero says that the data itself needs no heap: the address lies inside the record.
    Store(TypeNumber(Type::A), 0, std::move(record));
    return Result::Success;
}

// Works as the A decoder does, with 16 bytes. The log writes all eight groups in full, without the
// usual shortening of zeros.
Result DnsStreamParser::ParseRecordDataIpv6() {
    ByteReader reader = RecordReader();
    Bytes b;
    if (reader.Remaining() != 16 || !reader.Take(16, b)) {
        QARVO_LOG(GetLogger(), 4u, "Fragment Dns Record type AAAA.");
        return Result::Malformed;
    }
    QARVO_LOG(GetLogger(), 1u,
              "Record type AAAA IPv6 Address [{:02x}{:02x}:{:02x}{:02x}:{:02x}{:02x}:{:02x}{:02x}:{:02x}{:02x}:{:02x}"
              "{:02x}:{:02x}{:02x}:{:02x}{:02x}].",
              b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    if (!Keeps(TypeNumber(Type::Aaaa))) return Result::Success;
    Ipv6Record record;
    std::memcpy(record.address, b.data(), 16);
    Store(TypeNumber(Type::Aaaa), 0, std::move(record));
    return Result::Success;
}

// Decodes the name into a NameText on the stack, so a record that isn't kept allocates nothing for
// it.
Result DnsStreamParser::ParseRecordDataOneDomainName(std::uint16_t type) {
    NameText domain;
    std::size_t at = 0;
    if (RecordName(domain, at) != Result::Success) return Result::Malformed;
    QARVO_LOG(GetLogger(), 1u, "Record type [{}] domain name [{}] offset [{}].", TypeName(type),
              LogText{domain.View()}, section_offset_ + at);
    // Charged by the decoded length, since that is what the string will hold. The 11 characters of
    // example.com fit in place and cost 0; a name of 20 characters needs 21 bytes with its
    // terminator and costs a 32-byte block.
    const std::size_t stored = kept_bytes::Text(domain.size());
    // Keeps and Store must get the same type and the same `stored`, or the flow's byte count
    // drifts from what it holds. The empty first member is the owner name.
    if (Keeps(type, stored)) Store(type, stored, OneDomainRecord{{}, domain.ToString()});
    return Result::Success;
}

// Two names followed by five 32-bit numbers. The numbers have no fixed place, as their start
// depends on how long both names are on the wire, so the names must be decoded first.
Result DnsStreamParser::ParseRecordDataSoa() {
    NameText primary;
    NameText mailbox;
    std::size_t at = 0;
    if (RecordName(primary, at) != Result::Success) return Result::Malformed;
    QARVO_LOG(GetLogger(), 1u, "Record type SOA PrimaryNameServer [{}] offset [{}].", LogText{primary.View()},
              section_offset_ + at);
    // `at` now stands behind the first name, which is where the second begins.
    if (RecordName(mailbox, at) != Result::Success) return Result::Malformed;
    QARVO_LOG(GetLogger(), 1u, "Record type SOA Responsiable Authority's MailBox [{}] offset [{}].",
              LogText{mailbox.View()}, section_offset_ + at);
    SoaRecord record;
    ByteReader reader = RecordReader();
    // The reader starts at the beginning of the record data and knows nothing of the names, so it
    // has to jump over both.
    reader.Skip(at);
    // The reads run in wire order and stop at the first that fails; fewer than 20 bytes after the
    // names make the record malformed.
    if (!reader.ReadU32Be(record.serial) || !reader.ReadU32Be(record.refresh) || !reader.ReadU32Be(record.retry) ||
        !reader.ReadU32Be(record.expire) || !reader.ReadU32Be(record.minimum)) {
        QARVO_LOG(GetLogger(), 4u, "Fragment Dns Record type SOA.");
        return Result::Malformed;
    }
    QARVO_LOG(GetLogger(), 1u,
              "Record type SOA SerialNumber [{}] RefreshInterval [{}] RetryInterval [{}] expireLimit [{}] Minimal TTL "
              "[{}].",
              record.serial, record.refresh, record.retry, record.expire, record.minimum);
    // Both names are charged together, so the record is kept whole or not at all. The strings are
    // made only after Keeps agrees.
    const std::size_t stored = kept_bytes::Text(primary.size()) + kept_bytes::Text(mailbox.size());
    if (!Keeps(TypeNumber(Type::Soa), stored)) return Result::Success;
    record.primary_name_server = primary.ToString();
    record.mailbox = mailbox.ToString();
    Store(TypeNumber(Type::Soa), stored, std::move(record));
    return Result::Success;
}

Result DnsStreamParser::ParseRecordDataMx() {
    MxRecord record;
    ByteReader reader = RecordReader();
    if (!reader.ReadU16Be(record.preference)) {
        QARVO_LOG(GetLogger(), 4u, "Fragment Dns Record type MX Preference.");
        return Result::Malformed;
    }
    NameText exchange;
    // The exchange name follows the two preference bytes, so `at` starts at 2.
    std::size_t at = reader.Position();
    if (RecordName(exchange, at) != Result::Success) return Result::Malformed;
    QARVO_LOG(GetLogger(), 1u, "Record type MX Preference [{}] MX Data [{}] offset [{}].", record.preference,
              LogText{exchange.View()}, at - 2);
    const std::size_t stored = kept_bytes::Text(exchange.size());
    if (!Keeps(TypeNumber(Type::Mx), stored)) return Result::Success;
    record.exchange = exchange.ToString();
    Store(TypeNumber(Type::Mx), stored, std::move(record));
    return Result::Success;
}

// Reads the strings twice. The first pass has no record: it validates, logs, feeds the tunnel
// finder and works out the cost. Only when Keeps accepts that cost does the second pass copy. A
// record that is malformed or not wanted therefore never allocates.
Result DnsStreamParser::ParseRecordDataTxt() {
    KeptParts parts;
    if (ReadTxtStrings(RecordReader(), nullptr, parts) != Result::Success) return Result::Malformed;
    if (!Keeps(TypeNumber(Type::Txt), parts.stored)) return Result::Success;
    TxtRecord record;
    // The result needs no check, because the same bytes passed in the first call. `parts` goes in
    // with the count from that call, which the reserve relies on.
    ReadTxtStrings(RecordReader(), &record, parts);
    Store(TypeNumber(Type::Txt), parts.stored, std::move(record));
    return Result::Success;
}

// Walks the length-prefixed strings, measuring when `record` is null and copying otherwise. The
// reader comes by value, so the caller's stays where it was. The bytes 03 61 62 63 00 give "abc"
// and an empty string: count 2, stored 0. Empty record data gives count 0 and succeeds. `parts` is
// written only on success.
Result DnsStreamParser::ReadTxtStrings(ByteReader reader, TxtRecord* record, KeptParts& parts) {
    if (record != nullptr) record->strings.reserve(parts.count);  // exact growth: the charge is what is held
    std::size_t count = 0;
    std::size_t stored = 0;
    while (!reader.Empty()) {
        std::uint8_t length = 0;
        Bytes text;
        // Can't fail, as the loop condition has just found at least one byte.
        reader.ReadU8(length);
        // A length that reaches past the record's end makes the whole record malformed, even if
        // earlier strings were sound; the tunnel finder has already seen those.
        if (!reader.Take(length, text)) {
            QARVO_LOG(GetLogger(), 4u, "Fragment Dns Record type TXT Data.");
            return Result::Malformed;
        }
        ++count;
        stored += kept_bytes::Bytes(text.size());
        if (record != nullptr) {
            record->strings.push_back(ToByteString(text));
            // Skips the check and the log below on the copying pass. Without it each string of a
            // kept record would be scored and logged twice.
            continue;
        }
        tunnel_finder_.CheckTxtData(AsText(text));
        QARVO_LOG(GetLogger(), 1u, "Record type TXT Length [{}] TXT Data [{}].", length, LogText{AsText(text)});
    }
    parts.count = count;
    // Adds the list's own block to those of the long strings. Up to static_capacity strings sit
    // inside the record and add nothing; one more moves the whole list to the heap, so all `count`
    // items are charged, not just the extra one.
    parts.stored = stored + kept_bytes::List<ByteString>(count, decltype(TxtRecord::strings)::static_capacity);
    return Result::Success;
}

Result DnsStreamParser::ParseRecordDataSrv() {
    SrvRecord record;
    ByteReader reader = RecordReader();
    // Six bytes in wire order, after which the target name starts at offset 6.
    if (!reader.ReadU16Be(record.priority) || !reader.ReadU16Be(record.weight) || !reader.ReadU16Be(record.port)) {
        QARVO_LOG(GetLogger(), 4u, "Fragment Dns Record type SRV.");
        return Result::Malformed;
    }
    NameText target;
    std::size_t at = reader.Position();
    if (RecordName(target, at) != Result::Success) return Result::Malformed;
    QARVO_LOG(GetLogger(), 1u, "Record type SRV Priority [{}] Weight [{}] Port [{}] Target [{}].", record.priority,
              record.weight, record.port, LogText{target.View()});
    // The three numbers lie inside the record, so the target name is the only part that can cost
    // heap.
    const std::size_t stored = kept_bytes::Text(target.size());
    if (!Keeps(TypeNumber(Type::Srv), stored)) return Result::Success;
    record.target = target.ToString();
    Store(TypeNumber(Type::Srv), stored, std::move(record));
    return Result::Success;
}

Result DnsStreamParser::ParseRecordDataDs() {
    DsRecord record;
    ByteReader reader = RecordReader();
    // The four fixed bytes are required; whatever follows is the digest. Its length isn't compared
    // with the digest type, and it may be empty.
    if (!reader.ReadU16Be(record.key_tag) || !reader.ReadU8(record.algorithm) || !reader.ReadU8(record.digest_type)) {
        QARVO_LOG(GetLogger(), 4u, "Substract overflow on record length [{}] and TypeDs size [{}].", record_length_, 4);
        return Result::Malformed;
    }
    QARVO_LOG(GetLogger(), 1u, "Record type DS keyTag [{}] algorithm [{}] digestType [{}] digest [{}].",
              record.key_tag, AlgorithmName(record.algorithm), DigestName(record.digest_type),
              LogBytes{reader.Rest()});
    // A SHA-256 digest has 32 bytes, just fits in place and costs 0. A SHA-384 digest has 48 and
    // costs a 64-byte block.
    const std::size_t stored = kept_bytes::Bytes(reader.Remaining());
    if (!Keeps(TypeNumber(Type::Ds), stored)) return Result::Success;
    record.digest = ToByteString(reader.Rest());
    Store(TypeNumber(Type::Ds), stored, std::move(record));
    return Result::Success;
}

// Reads 18 fixed bytes, then the signer's name, then takes the rest as the signature. The
// signature's start is known only after the name has been decoded.
Result DnsStreamParser::ParseRecordDataRrSig() {
    RrSigRecord record;
    ByteReader reader = RecordReader();
    if (!reader.ReadU16Be(record.type_covered) || !reader.ReadU8(record.algorithm) || !reader.ReadU8(record.labels) ||
        !reader.ReadU32Be(record.original_ttl) || !reader.ReadU32Be(record.signature_expiration) ||
        !reader.ReadU32Be(record.signature_inception) || !reader.ReadU16Be(record.key_tag)) {
        QARVO_LOG(GetLogger(), 4u, "Fragment Dns Record type RRSIG.");
        return Result::Malformed;
    }
    NameText signer;
    std::size_t at = reader.Position();
    if (RecordName(signer, at) != Result::Success) return Result::Malformed;
    // RecordName moved `at` but not the reader. Skipping the difference brings them level: with
    // the reader at 18 and `at` at 31, it skips the 13 bytes of the name. Without this, Rest would
    // return the name as part of the signature.
    reader.Skip(at - reader.Position());
    QARVO_LOG(GetLogger(), 1u,
              "Record type RRSIG TypeCovered [{}] Algorithm [{}] Labels [{}] OriginalTtl [{}] SignatureExpiration [{}] "
              "SignatureInception [{}] KeyTag [{}] SignerName [{}] sigNameOffset [{}] Signature [{}].",
              TypeName(record.type_covered), AlgorithmName(record.algorithm), record.labels, record.original_ttl,
              record.signature_expiration, record.signature_inception, record.key_tag, LogText{signer.View()}, at,
              LogBytes{reader.Rest()});
    // Remaining is the signature's length only because the name has been skipped, so this must
    // stay below the Skip.
    const std::size_t stored = kept_bytes::Text(signer.size()) + kept_bytes::Bytes(reader.Remaining());
    if (!Keeps(TypeNumber(Type::RrSig), stored)) return Result::Success;
    record.signer_name = signer.ToString();
    record.signature = ToByteString(reader.Rest());
    Store(TypeNumber(Type::RrSig), stored, std::move(record));
    return Result::Success;
}

Result DnsStreamParser::ParseRecordDataNsec() {
    NsecRecord record;
    NameText next_domain;
    std::size_t at = 0;
    if (RecordName(next_domain, at) != Result::Success) return Result::Malformed;
    ByteReader reader = RecordReader();
    // A new reader stands at the start of the record data, so it first has to pass the name.
    reader.Skip(at);
    if (!reader.ReadU64Be(record.bitmap)) {
        QARVO_LOG(GetLogger(), 4u, "Fragment Dns Record type Nsec bitmap.");
        return Result::Malformed;
    }
    QARVO_LOG(GetLogger(), 1u, "Record type Nsec nextDomain name [{}] offset [{}] bitmap [{}].",
              LogText{next_domain.View()}, section_offset_ + at, record.bitmap);
    // The bitmap is a plain number in the record; only the name may need heap.
    const std::size_t stored = kept_bytes::Text(next_domain.size());
    if (!Keeps(TypeNumber(Type::Nsec), stored)) return Result::Success;
    record.next_domain = next_domain.ToString();
    Store(TypeNumber(Type::Nsec), stored, std::move(record));
    return Result::Success;
}

Result DnsStreamParser::ParseRecordDataDnsKey() {
    DnsKeyRecord record;
    ByteReader reader = RecordReader();
    // Flags, protocol and algorithm take four bytes, and the remainder is the key. An algorithm
    // without a name is accepted and logs as an empty string.
    if (!reader.ReadU16Be(record.flags) || !reader.ReadU8(record.protocol) || !reader.ReadU8(record.algorithm)) {
        QARVO_LOG(GetLogger(), 4u, "Substract overflow on record length [{}] and TypeDnsKey size [{}].",
                  record_length_, 4);
        return Result::Malformed;
    }
    QARVO_LOG(GetLogger(), 1u, "Record type DNSKEY Flags [{}] Algorithm [{}] Protocol [{}] Public Key [{}].",
              record.flags, AlgorithmName(record.algorithm), record.protocol, LogBytes{reader.Rest()});
    // Keys are the costly case: one of 260 bytes takes a 272-byte block, more than a third of the
    // 768 bytes a flow may keep.
    const std::size_t stored = kept_bytes::Bytes(reader.Remaining());
    if (!Keeps(TypeNumber(Type::DnsKey), stored)) return Result::Success;
    record.public_key = ToByteString(reader.Rest());
    Store(TypeNumber(Type::DnsKey), stored, std::move(record));
    return Result::Success;
}

// SVCB and HTTPS records share one layout and one key.
Result DnsStreamParser::ParseRecordDataSvcb() {
    SvcbRecord record;
    ByteReader reader = RecordReader();
    if (!reader.ReadU16Be(record.priority)) {
        QARVO_LOG(GetLogger(), 4u, "Fragment Dns Record type SVCB Priority.");
        return Result::Malformed;
    }
    NameText target;
    std::size_t at = reader.Position();
    if (RecordName(target, at) != Result::Success) return Result::Malformed;
    QARVO_LOG(GetLogger(), 1u, "Record type SVCB Priority [{}] Target [{}].", record.priority, LogText{target.View()});
    // Moves the reader to the first parameter, since RecordName advanced only `at`. Both passes
    // below start from here.
    reader.Skip(at - reader.Position());
    KeptParts parts;
    // The measuring pass, as for TXT. It works on a copy of the reader, so `reader` still stands
    // at the first parameter for the copying pass.
    if (ReadSvcbParams(reader, nullptr, parts) != Result::Success) return Result::Malformed;
    const std::size_t stored = parts.stored + kept_bytes::Text(target.size());
    // HTTPS records are asked for and stored under the SVCB number too, so kept ones are found
    // under 64 and not under 65.
    if (!Keeps(TypeNumber(Type::Svcb), stored)) return Result::Success;
    ReadSvcbParams(reader, &record, parts);
    record.target = target.ToString();
    Store(TypeNumber(Type::Svcb), stored, std::move(record));
    return Result::Success;
}

// Measures when `record` is null and copies otherwise, like ReadTxtStrings. Each parameter is a
// 16-bit key, a 16-bit length and that many bytes: 00 01 00 03 02 68 32 is key 1 (Alpn) with a
// value of three bytes. Keys are neither checked for order nor for duplicates, and are kept as
// they come.
Result DnsStreamParser::ReadSvcbParams(ByteReader reader, SvcbRecord* record, KeptParts& parts) {
    if (record != nullptr) record->parameters.reserve(parts.count);  // exact growth: the charge is what is held
    std::size_t count = 0;
    std::size_t stored = 0;
    while (!reader.Empty()) {
        std::uint16_t key = 0;
        std::uint16_t length = 0;
        Bytes value;
        // A key and a length need four bytes. With one to three left the loop ends, and the
        // parameters read so far still count as a success; the log line is limited to the
        // measuring pass so that it appears once.
        if (reader.Remaining() < 4) {
            if (record == nullptr) QARVO_LOG(GetLogger(), 1u, "Record type Svcb not found Parameters.");
            break;
        }
        // Neither read can fail here, as four bytes are known to remain.
        reader.ReadU16Be(key);
        reader.ReadU16Be(length);
        // Unlike a short tail, a value that runs past the record's end is malformed.
        if (!reader.Take(length, value)) {
            QARVO_LOG(GetLogger(), 4u, "Fragment Dns Record type Svcb parameters data.");
            return Result::Malformed;
        }
        ++count;
        // A value of up to 32 bytes sits inside its SvcbParam; only longer ones are charged here,
        // and the list itself after the loop.
        stored += kept_bytes::Bytes(value.size());
        if (record != nullptr)
            record->parameters.push_back(SvcbParam{key, ToByteString(value)});
        else
            QARVO_LOG(GetLogger(), 1u, "Record type SVCB Key [{}] length [{}] Value [{}].", SvcbKeyName(key), length,
                      LogBytes{value});
    }
    parts.count = count;
    parts.stored = stored + kept_bytes::List<SvcbParam>(count, decltype(SvcbRecord::parameters)::static_capacity);
    return Result::Success;
}

// Flags, tag length, tag, and the rest as the value. For 00 05 followed by "issueca.example", the
// length 5 cuts off "issue" and leaves "ca.example".
Result DnsStreamParser::ParseRecordDataCaa() {
    CaaRecord record;
    ByteReader reader = RecordReader();
    Bytes tag;
    if (!reader.ReadU8(record.flags) || !reader.ReadU8(record.tag_length)) {
        QARVO_LOG(GetLogger(), 4u, "Substract overflow on record length [{}] and TypeCaa size [{}].", record_length_, 2);
        return Result::Malformed;
    }
    if (!reader.Take(record.tag_length, tag)) {
        QARVO_LOG(GetLogger(), 4u, "Fragment Dns Record type CAA Tag Data.");
        return Result::Malformed;
    }
    // The bytes are unsigned, so isalnum gets a value from 0 to 255 as it requires; a negative
    // char would be undefined. An empty tag runs no iterations and passes.
    for (const std::uint8_t c : tag) {
        if (std::isalnum(c) == 0) {
            QARVO_LOG(GetLogger(), 4u, "Invalid char to Record type CAA Tag Data.");
            return Result::Malformed;
        }
    }
    QARVO_LOG(GetLogger(), 1u, "Record type CAA Flags [{}] Tag Length [{}] Tag [{}] Value [{}].", record.flags,
              record.tag_length, LogText{AsText(tag)}, LogText{AsText(reader.Rest())});
    // After Take, what remains is exactly the value. Tag and value are separate byte strings, each
    // free up to 32 bytes, so they are charged separately and not by their sum.
    const std::size_t stored = kept_bytes::Bytes(tag.size()) + kept_bytes::Bytes(reader.Remaining());
    if (!Keeps(kTypeCaa, stored)) return Result::Success;
    record.tag = ToByteString(tag);
    record.value = ToByteString(reader.Rest());
    Store(kTypeCaa, stored, std::move(record));
    return Result::Success;
}

// Accepts data of any length, even none, so an unfamiliar type never makes a message malformed.
// The bytes are kept as they stand, under the type's own number, and any names inside remain
// undecoded.
Result DnsStreamParser::ParseRecordDataUnknownType(std::uint16_t type) {
    const ByteReader reader = RecordReader();
    QARVO_LOG(GetLogger(), 1u, "Not parsed record type [{}] Length [{}] TXT Data [{}].", TypeName(type),
              record_length_, LogBytes{reader.Rest()});
    const std::size_t stored = kept_bytes::Bytes(reader.Remaining());
    if (Keeps(type, stored)) Store(type, stored, UnknownRecord{{}, ToByteString(reader.Rest())});
    return Result::Success;
}

}  // namespace qarvo3::dns
