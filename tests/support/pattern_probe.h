/*
 * Builds a prefilter from a single enabled dissector, then runs each payload through it with the
 * same scratch and tuple.
 */
#pragma once

// The prefilter over one dissector's content patterns: whether a payload makes it a candidate.

#include <cstdint>
#include <memory>
#include <string_view>

#include "classifier/dissector.h"
#include "prefilter/prefilter.h"
#include "support/bytes.h"

namespace qarvo3::testing {

class PatternProbe {
public:
    PatternProbe(std::unique_ptr<IDissector> dissector, std::uint8_t ip_protocol) {
        // Read before the move below, which leaves the pointer null.
        const ProtocolId id = dissector->GetProtocolId();
        enabled_.emplace(id, std::move(dissector));
        prefilter_ = std::make_unique<Prefilter>(enabled_, nullptr);
        prefilter_->AllocateScratch(scratch_.hyperscan);
        tuple_.protocol = ip_protocol;
    }

    // A scan that does not return Success also gives false; one match is the most to expect, as
    // one dissector is enabled.
    bool Selects(std::string_view payload, net::Direction direction) {
        Dissectors found;
        const PacketInfo packet{AsData(payload), direction, &tuple_, 0};
        return prefilter_->ProcessContent(packet, scratch_, found) == Result::Success && found.size() == 1;
    }

private:
    // Declared before prefilter_, which is built from it, and so destroyed after it.
    EnabledDissectors enabled_;
    std::unique_ptr<Prefilter> prefilter_;
    Scratch scratch_;
    qarvo_flow_tuple_t tuple_{};
};

}  // namespace qarvo3::testing
