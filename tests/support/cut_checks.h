#pragma once

// The "same result at every cut" and "same result byte by byte" checks over the flow harness.

#include <cstdint>
#include <ostream>

#include <gtest/gtest.h>

#include "support/dissector_flow.h"

namespace qarvo3::testing {

inline void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "{last " << ResultName(o.last) << ", protocols [";
    for (const ProtocolId id : o.protocols) *os << ' ' << id;
    *os << " ], services [";
    for (const ServiceId id : o.services) *os << ' ' << id;
    *os << " ], client " << (o.client_application ? static_cast<long>(*o.client_application) : -1L) << ", server "
        << (o.server_application ? static_cast<long>(*o.server_application) : -1L) << ", final flags 0x" << std::hex
        << o.final_flags << std::dec << '}';
}

// Every cut of one payload of the exchange ends as the uncut exchange does.
inline void ExpectSameAtEveryCut(IDissector& dissector, const Exchange& exchange,
                                 std::uint8_t ip_protocol = kIpProtocolTcp) {
    const Outcome whole = RunExchange(dissector, exchange, ip_protocol);
    for (std::size_t i = 0; i < exchange.size(); ++i)
        for (std::size_t at = 1; at < exchange[i].bytes.size(); ++at)
            EXPECT_EQ(whole, RunExchange(dissector, CutAt(exchange, i, at), ip_protocol))
                << "payload " << i << " cut at " << at;
}

// Handing every payload over one byte at a time ends as the exchange does.
inline void ExpectSameByteByByte(IDissector& dissector, const Exchange& exchange,
                                 std::uint8_t ip_protocol = kIpProtocolTcp) {
    EXPECT_EQ(RunExchange(dissector, exchange, ip_protocol),
              RunExchange(dissector, ByteByByte(exchange), ip_protocol));
}

}  // namespace qarvo3::testing
