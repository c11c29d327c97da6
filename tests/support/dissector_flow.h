#pragma once

// One flow of one dissector, driven as the classifier drives it. Header-only and free of any
// test framework, so fuzz targets use it too.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "classifier/classification_result.h"
#include "classifier/dissector.h"
#include "foundation/net.h"
#include "foundation/result.h"
#include "flow_names.h"  // by its own folder: fuzz targets have no tests/ on their include path

namespace qarvo3::testing {

// One payload of an exchange, in its direction.
struct Payload {
    net::Direction direction = net::Direction::Request;
    std::string bytes;
};
using Exchange = std::vector<Payload>;

// A result after which the classifier hands the dissector no more payload.
inline bool EndsDissection(Result result) noexcept {
    return result == Result::NotFound || result == Result::Failed || result == Result::Malformed ||
           result == Result::Finished;
}

// How an exchange ended for the dissector: its last answer and what it wrote into the result.
struct Outcome {
    Result last = Result::NeedMoreData;
    std::vector<ProtocolId> protocols;
    std::vector<ServiceId> services;
    std::optional<ApplicationId> client_application;
    std::optional<ApplicationId> server_application;
    std::uint64_t final_flags = 0;  // classified and offloaded: the change bits describe one call

    bool operator==(const Outcome&) const = default;
};

class DissectorFlow {
public:
    // A dissector that is not const gets its scratch fitted first, as enabling it does.
    explicit DissectorFlow(IDissector& dissector, std::uint8_t ip_protocol = kIpProtocolTcp)
        : DissectorFlow(static_cast<const IDissector&>(dissector), ip_protocol) {
        dissector.AllocateScratch(scratch_);
    }
    explicit DissectorFlow(const IDissector& dissector, std::uint8_t ip_protocol = kIpProtocolTcp)
        : dissector_(dissector), context_(dissector.CreateParserContext()) {
        tuple_.protocol = ip_protocol;
        tuple_.client.version = 4;
        tuple_.server.version = 4;
        tuple_.client_port = 40000;
    }

    // One payload, from a copy in an allocation of exactly its size that is freed when the call
    // returns: a view the dissector keeps past the call shows under ASan.
    Result Feed(net::Direction direction, std::span<const std::uint8_t> payload) {
        const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[payload.size() + (payload.empty() ? 1 : 0)]);
        if (!payload.empty()) std::memcpy(copy.get(), payload.data(), payload.size());
        const PacketInfo packet{net::Data(copy.get(), payload.size()), direction, &tuple_, 0};
        tunnel_ = {};
        DissectArguments arguments{&context_, &tunnel_, &result_, &scratch_};
        result_.flags &= ClassificationResult::kClassified | ClassificationResult::kOffloaded;
        last_ = dissector_.Dissect(packet, arguments);
        tunnel_ = {};  // it pointed into the copy
        return last_;
    }
    Result Feed(net::Direction direction, std::string_view payload) {
        return Feed(direction, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    }

    // Feeds the payloads in order until the dissector's answer ends its part in the flow.
    Result FeedAll(const Exchange& exchange) {
        for (const Payload& payload : exchange)
            if (EndsDissection(Feed(payload.direction, payload.bytes))) break;
        return last_;
    }

    Outcome GetOutcome() const {
        return Outcome{last_,
                       {result_.protocols.begin(), result_.protocols.end()},
                       {result_.services.begin(), result_.services.end()},
                       result_.client_application,
                       result_.server_application,
                       result_.flags & kEnded};
    }

    const ClassificationResult& Classification() const noexcept { return result_; }
    ClassificationResult& MutableResult() noexcept { return result_; }
    DissectorContext& Context() noexcept { return context_; }
    template <class State>
    State& StateAs() {
        return std::get<State>(context_);
    }
    qarvo_flow_tuple_t& Tuple() noexcept { return tuple_; }
    Scratch& GetScratch() noexcept { return scratch_; }
    Result Last() const noexcept { return last_; }

private:
    const IDissector& dissector_;
    DissectorContext context_;
    ClassificationResult result_;
    Scratch scratch_;
    qarvo_flow_tuple_t tuple_{};
    net::Data tunnel_;
    Result last_ = Result::NeedMoreData;
};

// The outcome of an exchange on a fresh flow.
inline Outcome RunExchange(IDissector& dissector, const Exchange& exchange, std::uint8_t ip_protocol = kIpProtocolTcp) {
    DissectorFlow flow(dissector, ip_protocol);
    flow.FeedAll(exchange);
    return flow.GetOutcome();
}

// The exchange with payload `index` cut in two at `at` (0 < at < its size), both parts in its direction.
inline Exchange CutAt(const Exchange& exchange, std::size_t index, std::size_t at) {
    Exchange cut;
    for (std::size_t i = 0; i < exchange.size(); ++i) {
        if (i != index) {
            cut.push_back(exchange[i]);
            continue;
        }
        cut.push_back({exchange[i].direction, exchange[i].bytes.substr(0, at)});
        cut.push_back({exchange[i].direction, exchange[i].bytes.substr(at)});
    }
    return cut;
}

// The exchange with every payload handed over one byte at a time.
inline Exchange ByteByByte(const Exchange& exchange) {
    Exchange bytes;
    for (const Payload& payload : exchange)
        for (const char c : payload.bytes) bytes.push_back({payload.direction, std::string(1, c)});
    return bytes;
}

// Every exchange that cuts one payload of `exchange` at one place: what the "same result at
// every cut" checks run. A stream protocol must end each of them as it ends the uncut one.
inline std::vector<Exchange> EveryCut(const Exchange& exchange) {
    std::vector<Exchange> cuts;
    for (std::size_t i = 0; i < exchange.size(); ++i)
        for (std::size_t at = 1; at < exchange[i].bytes.size(); ++at) cuts.push_back(CutAt(exchange, i, at));
    return cuts;
}

}  // namespace qarvo3::testing
