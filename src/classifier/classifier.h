#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "classifier/classification_result.h"
#include "classifier/dissector.h"
#include "classifier/dissector_context.h"
#include "hyperscan/hyperscan.h"
#include "foundation/logger.h"
#include "foundation/net.h"
#include "prefilter/prefilter.h"
#include "foundation/result.h"

namespace qarvo3 {

enum class ClassifierState : std::uint32_t {
    Prefilter = 0,   // find candidates with the prefilter
    Candidates = 1,  // offer the payload to the candidates
    Detected = 2,    // hand the payload to the detected layers
};

// A dissector (owned by the registry) with its state for one flow.
struct DissectorEntry {
    DissectorEntry() = default;
    DissectorEntry(const IDissector* owner, DissectorContext state) : dissector(owner), context(std::move(state)) {}
    // The dissector's fresh context, created in place rather than moved there.
    explicit DissectorEntry(const IDissector* owner) : dissector(owner), context(owner->CreateParserContext()) {}

    const IDissector* dissector = nullptr;
    DissectorContext context;
};

// The first bytes of each direction of a TCP flow, kept while the flow has neither a candidate
// nor a detected layer: the prefilter's patterns are anchored at the start of the stream, and a
// client chooses where its first segment ends.
struct StreamStarts {
    static constexpr std::size_t kLimit = 64;

    struct Start {
        std::array<std::uint8_t, kLimit> bytes{};
        std::uint8_t size = 0;
        net::Data View() const noexcept { return {bytes.data(), size}; }
    };
    Start request;
    Start response;

    Start& For(net::Direction direction) noexcept { return direction == net::Direction::Request ? request : response; }
    bool Empty() const noexcept { return request.size == 0 && response.size == 0; }
};

// The payload bytes each direction of a flow has carried, counted up to a bound: a start is held
// only while it is all that its direction has carried.
struct CarriedBytes {
    static constexpr std::size_t kBound = std::numeric_limits<std::uint8_t>::max();
    std::array<std::uint8_t, 2> counts{};

    void Add(net::Direction direction, std::size_t size) noexcept {
        std::uint8_t& count = counts[Index(direction)];
        count = static_cast<std::uint8_t>(std::min<std::size_t>(count + size, kBound));
    }
    std::size_t Of(net::Direction direction) const noexcept { return counts[Index(direction)]; }

private:
    static std::size_t Index(net::Direction direction) noexcept { return direction == net::Direction::Response; }
};
static_assert(StreamStarts::kLimit < CarriedBytes::kBound, "a held start is compared with a count that stops at the bound");

// Left by a flow whose only layer, TLS, failed: the flow is final, but the host may still switch
// it to its decrypted payload, which then goes on from the result as it was before it was
// finished. Two bytes, so that the flow record does not grow.
struct FailedTls {
    static constexpr std::uint8_t kFailed = 1;
    // What finishing the result filled in with 0.
    static constexpr std::uint8_t kFilledProtocol = 2;
    static constexpr std::uint8_t kFilledService = 4;
    static constexpr std::uint8_t kFilledClientApp = 8;
    static constexpr std::uint8_t kFilledServerApp = 16;

    std::uint8_t marks = 0;
    std::uint8_t provisional = 0;  // the protocol the layer had named provisionally; 0 for none
};

// The classification state of one flow.
struct ClassifierContext {
    std::uint64_t bytes_seen = 0;  // payload bytes seen while no layer was detected
    ClassifierState state = ClassifierState::Prefilter;
    CarriedBytes carried;  // since the start of the stream, or of its decrypted payload
    FailedTls failed_tls;
    boost::container::small_vector<DissectorEntry, 2> candidates;  // in the order they were added
    boost::container::small_vector<DissectorEntry, 2> detected;    // outermost first
    net::Data tunnel_data;  // inner payload the last Dissect left; emptied before each call
    std::bitset<kMaxProtocolId + 1> excluded;  // protocols that said "not this protocol"
    ClassificationResult result;
    std::unique_ptr<StreamStarts> starts;  // only while a short stream start waits for a match
};

// Drives the classification of one worker's flows. Owns the worker's scratch and prefilter.
class Classifier : private utils::LoggerProvider {
public:
    // A flow with nothing detected or pending is given up once it has shown more than this.
    static constexpr std::uint64_t kGiveUpBytes = 8192;
    // A call that keeps handing payload between states ends after this many steps.
    static constexpr unsigned kMaxSteps = 6;

    // Compiles the prefilter's databases. Throws what building them throws.
    Classifier(const EnabledDissectors& enabled, Scratch scratch, utils::LoggerPtr logger);
    // Shares databases already compiled for the same enabled set.
    Classifier(const EnabledDissectors& enabled, Scratch scratch, utils::LoggerPtr logger,
               std::shared_ptr<const ContentScanners> scanners);

    Classifier(Classifier&&) noexcept = default;
    Classifier& operator=(Classifier&&) noexcept = default;
    // A copy would need its own scratch; workers get theirs from the bundle.
    Classifier(const Classifier&) = delete;
    Classifier& operator=(const Classifier&) = delete;
    ~Classifier() = default;

    // Success or Failed; never throws for reasons of input.
    Result Classify(const PacketInfo& packet, ClassifierContext& context);
    // Removes the innermost layer when it is TLS, so the plain payload is classified next.
    Result SwitchToDecrypted(ClassifierContext& context) const;

private:
    enum class Step { Stop, Fail, GoOn };

    Result RunSteps(PacketInfo& packet, ClassifierContext& context);
    Step FindCandidates(PacketInfo& packet, ClassifierContext& context);
    Result ScanStreamStart(PacketInfo& packet, ClassifierContext& context, Dissectors& found);
    Result ScanJoinedStart(PacketInfo& packet, ClassifierContext& context, Dissectors& found);
    static bool IsStreamStart(const PacketInfo& packet, const ClassifierContext& context) noexcept;
    static void HoldStreamStart(net::Data start, net::Direction direction, ClassifierContext& context);
    void AddCandidates(const Dissectors& found, ClassifierContext& context) const;
    Step TryCandidates(PacketInfo& packet, ClassifierContext& context);
    Step RunDetected(PacketInfo& packet, ClassifierContext& context);
    Result Dissect(DissectorEntry& entry, const PacketInfo& packet, ClassifierContext& context);
    static void GiveUpIfNothingLeft(ClassifierContext& context);
    // Rare paths, kept out of the way of the per-packet code.
    [[gnu::cold]] static void NoteFailedLayer(const DissectorEntry& layer, ClassifierContext& context) noexcept;
    [[gnu::cold]] static void ReopenAfterFailedTls(ClassifierContext& context) noexcept;
    static void ReleaseParsers(ClassifierContext& context) noexcept;

    Scratch scratch_;
    Prefilter prefilter_;
    // A held stream start joined with the payload that follows it; valid for one call.
    std::vector<std::uint8_t> joined_;
};

}  // namespace qarvo3
