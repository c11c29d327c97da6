#include "classifier/classifier.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "foundation/protocol_table.h"

namespace qarvo3 {

Classifier::Classifier(const EnabledDissectors& enabled, Scratch scratch, utils::LoggerPtr logger)
    : utils::LoggerProvider(std::move(logger)), scratch_(std::move(scratch)), prefilter_(enabled, logger_) {
    prefilter_.AllocateScratch(scratch_.hyperscan);
}

Classifier::Classifier(const EnabledDissectors& enabled, Scratch scratch, utils::LoggerPtr logger,
                       std::shared_ptr<const ContentScanners> scanners)
    : utils::LoggerProvider(std::move(logger)),
      scratch_(std::move(scratch)),
      prefilter_(enabled, std::move(scanners), logger_) {
    prefilter_.AllocateScratch(scratch_.hyperscan);
}

namespace {

// Field by field, each read as wide as it was written: the worker has just stored these fields
// one by one, and a copy in wider pieces would stall on every one of those stores.
PacketInfo CopyOf(const PacketInfo& packet) noexcept {
    // Names every field: a field added to PacketInfo stops the build here until it is copied too.
    [[maybe_unused]] const auto& [data, direction, tuple, common_protocol_id] = packet;
    PacketInfo copy;
    copy.data = net::Data(packet.data.data(), packet.data.size());
    copy.direction = packet.direction;
    copy.tuple = packet.tuple;
    copy.common_protocol_id = packet.common_protocol_id;
    return copy;
}

}  // namespace

Result Classifier::Classify(const PacketInfo& packet, ClassifierContext& context) {
    if (context.result.IsFinal()) {
        QARVO_LOG(logger_, 4u, "Classifying data that is already fully classified or offloaded.");
        return Result::Success;
    }
    if (context.detected.empty()) context.bytes_seen += packet.data.size();
    context.carried.Add(packet.direction, packet.data.size());
    context.result.flags = 0;

    PacketInfo local = CopyOf(packet);
    const Result result = RunSteps(local, context);
    context.tunnel_data = {};  // it may point at payload that is gone after this call
    // Only after the payload was offered: a long first payload of a real protocol is still
    // recognised, and a flow whose dissectors keep failing still ends.
    GiveUpIfNothingLeft(context);
    if (context.result.IsFinal()) ReleaseParsers(context);
    return result;
}

// A final result can no longer change: what the dissectors kept of the flow goes now, not when
// the host gets round to destroying the flow.
void Classifier::ReleaseParsers(ClassifierContext& context) noexcept {
    context.candidates.clear();
    context.detected.clear();
    context.starts.reset();
}

void Classifier::GiveUpIfNothingLeft(ClassifierContext& context) {
    if (context.result.IsFinal() || !context.detected.empty() || !context.candidates.empty()) return;
    if (context.bytes_seen > kGiveUpBytes) context.result.Finish();
}

Result Classifier::RunSteps(PacketInfo& packet, ClassifierContext& context) {
    for (unsigned step = 1;; ++step) {
        Step outcome = Step::Fail;
        switch (context.state) {
            case ClassifierState::Prefilter: outcome = FindCandidates(packet, context); break;
            case ClassifierState::Candidates: outcome = TryCandidates(packet, context); break;
            case ClassifierState::Detected: outcome = RunDetected(packet, context); break;
        }
        if (outcome == Step::Stop) return Result::Success;
        if (outcome == Step::Fail) return Result::Failed;
        if (step == kMaxSteps) {
            QARVO_LOG(logger_, 4u, "There was a looping during classification.");
            return Result::Failed;
        }
    }
}

Classifier::Step Classifier::FindCandidates(PacketInfo& packet, ClassifierContext& context) {
    Dissectors found;
    const Result scanned = IsStreamStart(packet, context) ? ScanStreamStart(packet, context, found)
                                                         : prefilter_.ProcessContent(packet, scratch_, found);
    switch (scanned) {
        case Result::Success:
            AddCandidates(found, context);
            context.state = ClassifierState::Candidates;
            return Step::GoOn;
        case Result::NotFound:
            context.state = context.detected.empty() ? ClassifierState::Prefilter : ClassifierState::Detected;
            return Step::Stop;
        default:
            return Step::Fail;
    }
}

// Payload straight from the host on a TCP flow with nothing detected: a stream start may be held.
bool Classifier::IsStreamStart(const PacketInfo& packet, const ClassifierContext& context) noexcept {
    const bool has_direction = packet.direction == net::Direction::Request || packet.direction == net::Direction::Response;
    return packet.common_protocol_id == 0 && packet.tuple != nullptr && packet.tuple->protocol == kIpProtocolTcp &&
           context.detected.empty() && has_direction;
}

// Scans the payload alone, as every payload is scanned, and only when that finds nothing the held
// start of this direction joined with it. The candidates are offered what matched. A start is
// held while it matches nothing, is all that its direction has carried and fits in
// StreamStarts::kLimit bytes; once candidates are found nothing is held any more.
Result Classifier::ScanStreamStart(PacketInfo& packet, ClassifierContext& context, Dissectors& found) {
    Result result = prefilter_.ProcessContent(packet, scratch_, found);
    if (result == Result::NotFound) result = ScanJoinedStart(packet, context, found);
    if (result == Result::Success) context.starts.reset();
    return result;
}

Result Classifier::ScanJoinedStart(PacketInfo& packet, ClassifierContext& context, Dissectors& found) {
    const net::Data held = context.starts ? context.starts->For(packet.direction).View() : net::Data{};
    if (held.empty()) {
        HoldStreamStart(packet.data, packet.direction, context);
        return Result::NotFound;
    }
    joined_.assign(held.begin(), held.end());
    joined_.insert(joined_.end(), packet.data.begin(), packet.data.end());
    const net::Data joined(joined_.data(), joined_.size());
    PacketInfo start = packet;
    start.data = joined;
    const Result result = prefilter_.ProcessContent(start, scratch_, found);
    if (result == Result::Success) packet.data = joined;  // valid until this call returns
    if (result == Result::NotFound) HoldStreamStart(joined, packet.direction, context);
    return result;
}

void Classifier::HoldStreamStart(net::Data start, net::Direction direction, ClassifierContext& context) {
    if (start.size() > StreamStarts::kLimit || start.size() != context.carried.Of(direction)) {
        // Not the start of this direction's stream, or one that matched nothing within the
        // bound: it never will.
        if (context.starts) {
            context.starts->For(direction).size = 0;
            if (context.starts->Empty()) context.starts.reset();
        }
        return;
    }
    if (!context.starts) context.starts = std::make_unique<StreamStarts>();
    StreamStarts::Start& kept = context.starts->For(direction);
    std::copy(start.begin(), start.end(), kept.bytes.begin());
    kept.size = static_cast<std::uint8_t>(start.size());
}

// In ascending protocol id, so which candidate is tried first does not depend on where the
// dissector objects happen to live.
// Only the slots named in `present` are written: clearing the whole table cost more than the
// rest of the call.
void Classifier::AddCandidates(const Dissectors& found, ClassifierContext& context) const {
    static_assert(kMaxProtocolId < 32, "the present-slot mask has 32 bits");
    std::array<const IDissector*, kMaxProtocolId + 1> by_id;
    std::uint32_t present = 0;
    for (const IDissector* dissector : found) {
        const ProtocolId id = dissector->GetProtocolId();
        if (id >= by_id.size()) continue;  // the prefilter never enables one; checked, not thrown
        if (context.excluded[id]) continue;
        by_id[id] = dissector;
        present |= 1u << id;
    }
    for (; present != 0; present &= present - 1) {
        const IDissector* dissector = by_id[static_cast<std::size_t>(std::countr_zero(present))];
        context.candidates.emplace_back(dissector);
    }
}

Result Classifier::Dissect(DissectorEntry& entry, const PacketInfo& packet, ClassifierContext& context) {
    context.tunnel_data = {};
    DissectArguments arguments{&entry.context, &context.tunnel_data, &context.result, &scratch_};
    return entry.dissector->Dissect(packet, arguments);
}

Classifier::Step Classifier::TryCandidates(PacketInfo& packet, ClassifierContext& context) {
    auto& candidates = context.candidates;
    for (std::size_t i = 0; i < candidates.size();) {
        switch (Dissect(candidates[i], packet, context)) {
            case Result::Success: {
                const ProtocolId id = candidates[i].dissector->GetProtocolId();
                context.detected.push_back(std::move(candidates[i]));
                candidates.clear();
                context.excluded.reset();
                if (context.tunnel_data.empty()) {
                    context.state = ClassifierState::Detected;
                    return Step::Stop;
                }
                packet.data = context.tunnel_data;
                packet.common_protocol_id = id;
                context.state = ClassifierState::Prefilter;
                return Step::GoOn;
            }
            case Result::Failed:
                candidates.clear();
                context.excluded.reset();
                context.state = ClassifierState::Prefilter;
                return Step::Fail;
            case Result::NeedMoreData:
                ++i;
                break;
            // A candidate that finds the payload malformed is not this flow's protocol either:
            // failing the call would repeat on every later packet of a flow of garbage.
            case Result::NotFound:
            case Result::Malformed:
                context.excluded.set(candidates[i].dissector->GetProtocolId());
                candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            case Result::Finished:
                candidates.clear();
                context.detected.clear();
                context.excluded.reset();
                return Step::Stop;
            default:
                return Step::Fail;
        }
    }
    if (candidates.empty()) context.state = ClassifierState::Prefilter;
    return Step::Stop;
}

Classifier::Step Classifier::RunDetected(PacketInfo& packet, ClassifierContext& context) {
    bool inner_payload = false;
    for (DissectorEntry& layer : context.detected) {
        switch (Dissect(layer, packet, context)) {
            case Result::NeedMoreData:
                return Step::Stop;  // the inner layers do not see this packet
            case Result::Finished:
                context.detected.clear();
                return Step::Stop;
            case Result::Success:
                break;
            default:
                // The flow keeps what it was classified as; a layer that cannot follow it any
                // more would fail every later payload as well. Its layers go with the final
                // result, at the end of the call.
                NoteFailedLayer(layer, context);
                context.result.Finish();
                return Step::Fail;
        }
        inner_payload = !context.tunnel_data.empty();
        if (inner_payload) {
            packet.data = context.tunnel_data;
            packet.common_protocol_id = layer.dissector->GetProtocolId();
        }
    }
    if (!inner_payload) return Step::Stop;
    context.state = ClassifierState::Prefilter;
    return Step::GoOn;
}

// Before the result is finished: what finishing it changes is kept for a later decrypted switch.
void Classifier::NoteFailedLayer(const DissectorEntry& layer, ClassifierContext& context) noexcept {
    if (context.detected.size() != 1 || layer.dissector->GetProtocolId() != protocols::kTls) return;
    const ClassificationResult& result = context.result;
    std::uint8_t marks = FailedTls::kFailed;
    if (result.protocols.empty()) marks |= FailedTls::kFilledProtocol;
    if (result.services.empty()) marks |= FailedTls::kFilledService;
    if (!result.client_application) marks |= FailedTls::kFilledClientApp;
    if (!result.server_application) marks |= FailedTls::kFilledServerApp;
    context.failed_tls.marks = marks;
    context.failed_tls.provisional = static_cast<std::uint8_t>(result.provisional_protocol.value_or(0));
}

// Takes back the end that the failed TLS layer brought, so the decrypted payload is classified as
// if the layer had been removed before it failed.
void Classifier::ReopenAfterFailedTls(ClassifierContext& context) noexcept {
    ClassificationResult& result = context.result;
    const std::uint8_t marks = context.failed_tls.marks;
    if ((marks & FailedTls::kFilledProtocol) != 0) result.protocols.pop_back();
    if ((marks & FailedTls::kFilledService) != 0) result.services.pop_back();
    if ((marks & FailedTls::kFilledClientApp) != 0) result.client_application.reset();
    if ((marks & FailedTls::kFilledServerApp) != 0) result.server_application.reset();
    if (context.failed_tls.provisional != 0) result.provisional_protocol = context.failed_tls.provisional;
    result.flags &= ~(ClassificationResult::kClassified | ClassificationResult::kOffloaded);
    context.failed_tls = {};
}

Result Classifier::SwitchToDecrypted(ClassifierContext& context) const {
    if ((context.failed_tls.marks & FailedTls::kFailed) != 0) {
        ReopenAfterFailedTls(context);
    } else if (!context.detected.empty() && context.detected.back().dissector->GetProtocolId() == protocols::kTls) {
        context.detected.pop_back();
    } else {
        return Result::Failed;
    }
    context.state = ClassifierState::Prefilter;
    context.carried = {};  // the plain stream starts here: a short first segment of it is held
    return Result::Success;
}

}  // namespace qarvo3
