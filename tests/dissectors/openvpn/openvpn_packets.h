#pragma once

// Control packets as the peers send them, built from hex parts. Session ids are those of a real
// session.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qarvo3::openvpn::test {

inline constexpr std::string_view kClientId = "a1cc20f1ae7a9d59";
inline constexpr std::string_view kServerId = "85a971ec40932cab";
inline constexpr std::string_view kOtherId = "0102030405060708";

inline std::string Hex(std::initializer_list<std::string_view> parts) {
    std::string bytes;
    for (const std::string_view part : parts)
        for (std::size_t i = 0; i + 1 < part.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(std::string(part.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// 14 bytes: first byte, session id, an empty acknowledgement array, a packet id.
inline std::string ClientReset(std::string_view id) { return Hex({"38", id, "00", "00000000"}); }
// 26 bytes: the server's id, then the acknowledgement of the client's reset, which echoes its id.
inline std::string ServerReset(std::string_view id, std::string_view echo) {
    return Hex({"40", id, "01", "00000000", echo, "00000000"});
}
// 14 bytes, nothing echoed in the clear (as with tls-crypt).
inline std::string ServerResetWithoutEcho(std::string_view id) { return Hex({"40", id, "00", "00000000"}); }
// 22 bytes: an acknowledgement echoing `echo`.
inline std::string Ack(std::string_view id, std::string_view echo) {
    return Hex({"28", id, "01", "00000001", echo});
}
// A control packet carrying the start of a TLS record and no acknowledgement.
inline std::string Control(std::string_view id) { return Hex({"20", id, "00", "00000001", "16030100"}); }

// The same packet on TCP: after its 2-byte length.
inline std::string OverTcp(std::string_view packet) {
    std::string framed;
    framed.push_back(static_cast<char>(packet.size() >> 8));
    framed.push_back(static_cast<char>(packet.size() & 0xFF));
    framed.append(packet);
    return framed;
}

}  // namespace qarvo3::openvpn::test
