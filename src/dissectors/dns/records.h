/*
 * Defines the numbers that the DNS decoders switch on and the types in which decoded items are
 * kept. A decoder fills one of the record structs from the message, and the struct is then held as
 * a ResourceRecord under its type number; questions are held as QueryRecord. The record structs
 * begin with the owner name, which the decoders leave empty for Store to set. Strings and bytes
 * are owned copies, so a kept item doesn't depend on the message buffer.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <boost/container/small_vector.hpp>

namespace qarvo3::dns {

// The fixed 16-bit type lets any number from the wire be cast to it, so a switch over it needs a
// default. The numbering has gaps, for example at 54.
enum class ResourceRecordTypes : std::uint16_t {
    A = 1, Ns = 2, Md = 3, Mf = 4, Cname = 5, Soa = 6, Mb = 7, Mg = 8, Mr = 9, Null = 10, Wks = 11, Ptr = 12,
    Hinfo = 13, Minfo = 14, Mx = 15, Txt = 16, Rp = 17, Afsdb = 18, X25 = 19, Isdn = 20, Rt = 21, Nsap = 22,
    NsapPtr = 23, Sig = 24, Key = 25, Px = 26, Gpos = 27, Aaaa = 28, Loc = 29, Nxt = 30, Eid = 31, Nimloc = 32,
    Srv = 33, Atma = 34, Naptr = 35, Kx = 36, Cert = 37, A6 = 38, Dname = 39, Sink = 40, Opt = 41, Apl = 42,
    Ds = 43, SshFp = 44, IpsecKey = 45, RrSig = 46, Nsec = 47, DnsKey = 48, DhcId = 49, Nsec3 = 50,
    Nsec3Param = 51, Tlsa = 52, Smimea = 53, Hip = 55, Ninfo = 56, Rkey = 57, TaLink = 58, Cds = 59,
    CdnsKey = 60, OpenPgpKey = 61, Csync = 62, ZoneMd = 63, Svcb = 64, Https = 65, Dsync = 66, Spf = 99,
    Uinfo = 100, Uid = 101, Gid = 102, Unspec = 103, Nid = 104, L32 = 105, L64 = 106, Lp = 107, Eui48 = 108,
    Eui64 = 109,
};
// As a bare number it can't be caught by a case on an enumerator; TtlChecked and ParseRecordData
// both test for it in their default branch.
inline constexpr std::uint16_t kTypeCaa = 257;  // has no enumerator: prints as ""

// A type's number on the wire, which is also the key its kept records are filed under.
constexpr std::uint16_t TypeNumber(ResourceRecordTypes type) noexcept { return static_cast<std::uint16_t>(type); }

enum class Algorithms : std::uint8_t {
    Reserved0 = 0, RSA_MD5 = 1, Diffie_Hellman = 2, DSA_SHA1 = 3, Elliptic_Curve = 4, RSA_SHA1 = 5,
    DSA_NSEC3_SHA1 = 6, RSA_SHA1_NSEC3_SHA1 = 7, RSA_SHA256 = 8, RSA_SHA512 = 10, GOST_R_34_10_2001 = 12,
    ECDSA_curveP256withSHA256 = 13, ECDSA_curveP384withSHA384 = 14, Ed25519 = 15, Ed448 = 16,
};
enum class Digests : std::uint8_t { Reserved0 = 0, SHA1 = 1, SHA256 = 2, GOST_R_34_11_94 = 3, SHA384 = 4 };
enum class SvcbParamKeys : std::uint16_t {
    Mandatory = 0, Alpn = 1, NoDefaultAlpn = 2, Port = 3, Ipv4Hint = 4, Ech = 5, Ipv6Hint = 6,
};

// The enumerator's name, or "" for a value without one.
std::string_view TypeName(std::uint16_t type) noexcept;
std::string_view AlgorithmName(std::uint8_t algorithm) noexcept;
std::string_view DigestName(std::uint8_t digest) noexcept;
std::string_view SvcbKeyName(std::uint16_t key) noexcept;

using ByteString = boost::container::small_vector<std::uint8_t, 32>;

struct CaaRecord {
    std::string name;
    std::uint8_t flags = 0;
    // Equal to tag.size() in a decoded record, since the tag is taken with this length.
    std::uint8_t tag_length = 0;
    ByteString tag;
    ByteString value;
};
struct DnsKeyRecord {
    std::string name;
    std::uint16_t flags = 0;
    std::uint8_t protocol = 0;
    std::uint8_t algorithm = 0;
    ByteString public_key;
};
struct DsRecord {
    std::string name;
    std::uint16_t key_tag = 0;
    std::uint8_t algorithm = 0;
    std::uint8_t digest_type = 0;
    ByteString digest;
};
struct Ipv4Record {
    std::string name;
    std::uint32_t address = 0;  // the four bytes as they stand in the message
};
struct Ipv6Record {
    std::string name;
    // In network order, the first byte of the address first.
    std::uint8_t address[16] = {};
};
struct MxRecord {
    std::string name;
    std::string exchange;
    std::uint16_t preference = 0;
};
struct NsecRecord {
    std::string name;
    std::string next_domain;
    std::uint64_t bitmap = 0;
};
// Shared by NS, CNAME and PTR. The struct doesn't say which it was; only the number it is filed
// under does.
struct OneDomainRecord {
    std::string name;
    std::string domain;
};
struct RrSigRecord {
    std::string name;
    std::string signer_name;
    // The number of the type that was signed, not of this record.
    std::uint16_t type_covered = 0;
    std::uint8_t algorithm = 0;
    std::uint8_t labels = 0;
    std::uint32_t original_ttl = 0;
    std::uint32_t signature_expiration = 0;
    std::uint32_t signature_inception = 0;
    std::uint16_t key_tag = 0;
    ByteString signature;
};
struct SoaRecord {
    std::string name;
    std::string primary_name_server;
    std::string mailbox;
    std::uint32_t serial = 0;
    std::uint32_t refresh = 0;
    std::uint32_t retry = 0;
    std::uint32_t expire = 0;
    std::uint32_t minimum = 0;
};
struct SrvRecord {
    std::string name;
    std::string target;
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
};
struct SvcbParam {
    // Kept as a number, so that keys without an enumerator survive.
    std::uint16_t key = 0;
    ByteString value;
};
struct SvcbRecord {
    std::string name;
    std::uint16_t priority = 0;
    std::string target;
    // ReadSvcbParams takes the 3 from static_capacity, so the charge follows a change here. More
    // room in place makes every ResourceRecord bigger, whatever it holds, because a variant is as
    // large as its largest alternative.
    boost::container::small_vector<SvcbParam, 3> parameters;
};
struct TxtRecord {
    std::string name;
    // The charge follows this 3 as well. The 32 of ByteString is different: it is repeated as
    // kept_bytes::kInlineBytes, and the two must change together.
    boost::container::small_vector<ByteString, 3> strings;
};
// Holds the undecoded data of types without a decoder.
struct UnknownRecord {
    std::string name;
    ByteString data;
};

using ResourceRecord = std::variant<CaaRecord, DnsKeyRecord, DsRecord, Ipv4Record, Ipv6Record, MxRecord, NsecRecord,
                                    OneDomainRecord, RrSigRecord, SoaRecord, SrvRecord, SvcbRecord, TxtRecord,
                                    UnknownRecord>;

struct QueryRecord {
    std::string name;
    std::uint16_t type = 0;
};

}  // namespace qarvo3::dns
