#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "foundation/result.h"

namespace qarvo3 {

// The ids code outside a dissector may name (the classifier, the TLS parser's ALPN, tests).
namespace protocols {
inline constexpr ProtocolId kDns = 1;
inline constexpr ProtocolId kFtp = 2;
inline constexpr ProtocolId kHttp1 = 3;
inline constexpr ProtocolId kHttp2 = 4;
inline constexpr ProtocolId kImap = 5;
inline constexpr ProtocolId kPop3 = 6;
inline constexpr ProtocolId kSmb = 7;
inline constexpr ProtocolId kSmtp = 8;
inline constexpr ProtocolId kSsh = 9;
inline constexpr ProtocolId kTls = 10;
inline constexpr ProtocolId kQuic = 11;
inline constexpr ProtocolId kIpsec = 12;
inline constexpr ProtocolId kOpenVpn = 13;
inline constexpr ProtocolId kWireGuard = 14;
inline constexpr ProtocolId kDnsTunnel = 16;
// The largest id; the classifier's exclusion set and the prefilter's id table have one slot more.
inline constexpr ProtocolId kMaxId = 16;
}  // namespace protocols

// One protocol as the registry knows it. `context_index` is the index of the dissector's
// per-flow state in DissectorContext.
struct ProtocolRow {
    ProtocolId id;
    std::string_view name;  // the short name of look-ups and toggles
    std::string_view long_name;
    FamilyId family;
    ProtocolTags tags;
    std::size_t context_index;
};

// Every protocol of the library, in registration order. Families and tags are plain numbers.
inline constexpr std::array<ProtocolRow, 15> kProtocolTable = {{
    {protocols::kDns, "dns", "Domain Name Service", 4, 1, 1},
    {protocols::kDnsTunnel, "tunnel", "Domain Name Service with tunnel anomaly", 4, 1, 1},
    {protocols::kFtp, "ftp", "File Transfer Protocol", 6, 1, 2},
    {protocols::kHttp1, "http1", "HyperText Transfer Protocol", 3, 2, 3},
    {protocols::kHttp2, "http2", "HyperText Transfer Protocol version 2", 3, 2, 4},
    {protocols::kImap, "imap", "Internet Message Access Protocol", 4, 1, 5},
    {protocols::kIpsec, "ipsec", "IPsec", 2, 4, 14},
    {protocols::kOpenVpn, "openvpn", "OpenVPN", 2, 4, 6},
    {protocols::kPop3, "pop3", "Post Office Protocol version 3", 5, 1, 7},
    {protocols::kQuic, "quic", "Quic", 4, 1, 8},
    {protocols::kSmb, "smb", "Server Message Block", 7, 1, 9},
    {protocols::kSmtp, "smtp", "Simple Mail Transfer Protocol", 5, 1, 10},
    {protocols::kSsh, "ssh", "Secure Shell", 4, 1, 11},
    {protocols::kTls, "ssl", "Secure Socket Layer or Transport Layer Security", 1, 1, 12},
    {protocols::kWireGuard, "wireguard", "WireGuard", 2, 1, 13},
}};

// The row of a protocol id. Used for constexpr members, so an id without a row fails the build.
// (constexpr, not consteval: clang 14 refuses a consteval call in a class template's member.)
constexpr const ProtocolRow& ProtocolRowOf(ProtocolId id) {
    for (const ProtocolRow& row : kProtocolTable)
        if (row.id == id) return row;
    throw "protocol id without a row";  // not a constant expression: the build fails
}

// True for an id the table has (0 and 15 have none).
constexpr bool HasProtocolRow(ProtocolId id) noexcept {
    for (const ProtocolRow& row : kProtocolTable)
        if (row.id == id) return true;
    return false;
}

}  // namespace qarvo3
