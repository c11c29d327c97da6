/*
 * Takes batches of frames through decoding, flow look-up and TCP streams into the library, and
 * keeps one record per flow for the report. Handle finds or opens the flow, Feed passes payload to
 * the library, and Close reads the result and destroys the library's flow. A null handle means
 * that feeding is over, while the record goes on counting packets. Nothing here locks: the table,
 * flows and ids belong to whichever thread is handling the worker. Conclude comes last, closing
 * what is open before it builds the lines.
 */
#include "flow_worker.h"

#include <utility>

namespace qarvo_pcap {
namespace {

constexpr std::size_t kBatchPackets = 512;
constexpr std::size_t kBatchBytes = 512 * 1024;
// Either bit alone ends classification, as Feed tests for any overlap with this mask.
constexpr std::uint64_t kFinalResultFlags = QARVO_RESULT_CLASSIFIED | QARVO_RESULT_OFFLOADED;

std::string DescribeFlow(const FlowRecord& record) {
    return std::string(TransportName(record.transport)) + " " + FormatEndpoint(record.client) + " -> " +
           FormatEndpoint(record.server);
}

bool IsOpeningSyn(const DecodedPacket& packet) {
    // The mask leaves out SYN-ACK, which answers a connection and does not begin one.
    return packet.transport == Transport::Tcp && (packet.tcp_flags & (kTcpSyn | kTcpAck)) == kTcpSyn;
}

using IdsGetter = int (*)(const qarvo_result_t*, const std::uint32_t**, std::uint32_t*);

std::span<const std::uint32_t> IdsOf(IdsGetter getter, const qarvo_result_t* result) {
    const std::uint32_t* ids = nullptr;
    std::uint32_t count = 0;
    // A failed getter reads as an empty list, so a result without these ids does not count as a
    // failure.
    if (getter(result, &ids, &count) != QARVO_OK || !ids) return {};
    return {ids, count};
}

std::uint32_t FirstOf(std::span<const std::uint32_t> ids) { return ids.empty() ? 0 : ids.front(); }

}  // namespace

void PacketBatch::Copy(std::uint64_t index, const timespec& timestamp, std::span<const std::uint8_t> frame) {
    // The offset is taken before the bytes are added: frames of 60 and 1500 bytes get offsets 0
    // and 60. Offsets stay right when the buffer moves as it grows, where pointers would not.
    copied.push_back({index, timestamp, bytes.size(), frame.size()});
    bytes.insert(bytes.end(), frame.begin(), frame.end());
}

// Either limit is enough. Copy does not check them, so the last frame may carry the buffer past
// the byte limit.
bool PacketBatch::Full() const { return copied.size() >= kBatchPackets || bytes.size() >= kBatchBytes; }

// Both directions hash alike and so reach one worker, which lets flows go without locks. The
// number of workers must not be zero.
std::size_t WorkerOf(const DecodedPacket& packet, std::size_t workers) { return FlowHash(packet) % workers; }

template <class Calls>
auto FlowWorker::Timed(Calls&& calls, std::chrono::nanoseconds* also) {
    // Without measuring, the clock is not read at all.
    if (!settings_.measure_library) return calls();
    const auto started = std::chrono::steady_clock::now();
    auto outcome = calls();
    const auto spent = std::chrono::steady_clock::now() - started;
    library_time_ += spent;
    // The same span goes into both totals, so packet time is a part of library time and the two
    // must not be added.
    if (also) *also += spent;
    return outcome;
}

FlowWorker::Flow& FlowWorker::FlowList::Add() {
    // A block is added at sizes 0, 1024, 2048 and so on; flow 1024 is then entry 0 of block 1.
    // References to earlier flows stay valid, as only the vector of pointers can move.
    if (size_ % kBlock == 0) blocks_.push_back(std::make_unique<Flow[]>(kBlock));
    return (*this)[size_++];
}

FlowWorker::FlowWorker(qarvo_engine_t* engine, const WorkerSettings& settings, MergedOutput& output,
                       std::size_t number)
    : engine_(engine), worker_(qarvo_worker_create(engine)), settings_(settings), report_(output, number) {}

FlowWorker::~FlowWorker() {
    // After Conclude the list is empty and worker_ is null, so nothing is destroyed twice.
    for (std::size_t i = 0; i < flows_.Size(); ++i)  // a run cut short: the library flows go first
        if (flows_[i].handle) qarvo_flow_destroy(worker_, flows_[i].handle);
    if (worker_) qarvo_worker_destroy(worker_);
}

void FlowWorker::Conclude() {
    if (std::exchange(concluded_, true)) return;
    // Closing comes first because it fills the records and ids_, which the lines below are built
    // from.
    for (std::size_t i = 0; i < flows_.Size(); ++i) Close(flows_[i]);
    concluded_at_ = std::chrono::steady_clock::now();
    // The lines are built here, on the worker's thread, in parallel with the other workers'.
    Names names(engine_, *settings_.services);
    // Goes in order of first packets, since flows are only ever added at the end.
    for (std::size_t i = 0; i < flows_.Size(); ++i) report_.Add(flows_[i].record, ids_, names, settings_.json);
    report_.End();
    flows_.Clear();
    ids_ = {};
    table_ = {};
    // Nothing calls the library worker again: it goes on this thread, in parallel with the others.
    qarvo_worker_destroy(std::exchange(worker_, nullptr));
}

void FlowWorker::HandleBatch(const PacketBatch& batch) {
    const std::span<const std::uint8_t> bytes(batch.bytes);
    for (const auto& frame : batch.copied)
        HandleFrame(batch.dlt, frame.index, frame.timestamp, bytes.subspan(frame.offset, frame.length));
    HandleMapped(batch);
    // Told last, as the loops above still read the batch's buffer and its file until here.
    if (batch.done) batch.done();
}

void FlowWorker::HandleMapped(const PacketBatch& batch) {
    constexpr std::size_t kAhead = 8;
    const auto& frames = batch.frames;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The frames were last read by another thread, and each would be a cache miss: the
        // records a few places ahead are fetched while this one is handled.
        if (i + kAhead < frames.size()) batch.file->Prefetch(frames[i + kAhead].offset);
        const CaptureRecord record = batch.file->RecordAt(frames[i].offset);
        // Batch indexes are relative: with first_index 1000, a frame with index 3 is packet 1003
        // of the run.
        HandleFrame(batch.dlt, batch.first_index + frames[i].index, record.timestamp, record.frame);
    }
}

void FlowWorker::HandleFrame(int dlt, std::uint64_t index, const timespec& timestamp,
                             std::span<const std::uint8_t> frame) {
    const DecodeOutcome decoded = DecodeFrame(dlt, frame);
    if (decoded.skip != DecodeSkip::None) {
        skipped_.Count(decoded.skip);
        return;
    }
    ++decoded_packets_;
    // Counts the length the packet declares, which may exceed the bytes captured in its payload.
    decoded_bytes_ += decoded.packet.declared_payload_length;
    Handle({index, timestamp, decoded.packet});
}

void FlowWorker::Handle(const Arrival& entry) {
    const DecodedPacket& packet = entry.packet;
    Flow& flow = FindOrOpen(entry);
    FlowRecord& record = flow.record;
    ++record.packets;
    record.bytes += packet.declared_payload_length;
    // Decided by the flow's recorded client, not by this packet's flags; the value also picks the
    // stream below.
    const std::uint8_t direction = packet.source == record.client ? QARVO_DIRECTION_REQUEST : QARVO_DIRECTION_RESPONSE;
    if (packet.transport == Transport::Udp) {
        if (!packet.payload.empty()) Feed(flow, packet.payload, direction, entry.timestamp);
        return;
    }
    TcpStream& stream = flow.streams[direction];
    // One captured reference keeps the callback inside std::function's own storage: no allocation.
    const auto feed = [&](std::span<const std::uint8_t> bytes) { Feed(flow, bytes, direction, entry.timestamp); };
    // Feed may close the flow while Accept is still running, on a final result or a failure. Any
    // further bytes Accept hands over then stop at Feed's handle check.
    stream.Accept(packet.tcp_sequence, packet.tcp_flags, packet.payload, packet.declared_payload_length,
                  [&feed](std::span<const std::uint8_t> bytes) { feed(bytes); });
    if (stream.Failed()) Close(flow);  // a hole it cannot fill: nothing more is fed
    if ((packet.tcp_flags & kTcpRst) || (flow.streams[0].FinSeen() && flow.streams[1].FinSeen())) {
        Close(flow);
        // Set only here, not in Close: a flow whose classification is over still owns its tuple
        // until the connection itself ends.
        flow.closed = true;
    }
}

namespace {

// Whether the packet is one of the flow's, in either direction.
bool IsOfFlow(const DecodedPacket& packet, const FlowRecord& record) {
    return packet.transport == record.transport &&
           ((packet.source == record.client && packet.destination == record.server) ||
            (packet.source == record.server && packet.destination == record.client));
}

}  // namespace

FlowWorker::Flow& FlowWorker::FindOrOpen(const Arrival& entry) {
    const std::uint64_t hash = FlowHash(entry.packet);
    std::uint32_t* slot =
        table_.Find(hash, [&](std::uint32_t index) { return IsOfFlow(entry.packet, flows_[index].record); });
    if (!slot) {
        // The index is the flow's future place, so it must be taken before Open adds the flow.
        table_.Insert(hash, static_cast<std::uint32_t>(flows_.Size()));
        return Open(entry);
    }
    // A closed connection's tuple used again by a new connection: the old flow stays for the report.
    if (flows_[*slot].closed && IsOpeningSyn(entry.packet)) {
        *slot = static_cast<std::uint32_t>(flows_.Size());
        // The key is already in the table, so its slot is pointed at the new flow and the table
        // does not grow. Late packets without an opening SYN never get here and count for the old
        // flow.
        return Open(entry);
    }
    return flows_[*slot];
}

FlowWorker::Flow& FlowWorker::Open(const Arrival& entry) {
    Flow& flow = flows_.Add();
    FlowRecord& record = flow.record;
    record.first_packet = entry.index;
    record.transport = entry.packet.transport;
    record.client = ClientOf(entry.packet);
    record.server = ServerOf(entry.packet);
    const qarvo_flow_tuple_t tuple = ToLibraryTuple(record.transport, record.client, record.server);
    flow.handle = Timed([&] { return qarvo_flow_create(worker_, &tuple); });
    // The flow stays in the list and the table, so its packets are still counted and reported
    // without a classification.
    if (!flow.handle) {
        failures_.push_back({"qarvo_flow_create", 0, DescribeFlow(record)});
        Close(flow);  // nothing will be fed
    }
    return flow;
}

int FlowWorker::FeedCalls(Flow& flow, std::span<const std::uint8_t> payload, std::uint8_t direction,
                          const timespec& ts, const qarvo_result_t*& result, const char*& call) {
    // Named before each call, so that on an early return the caller knows which one failed.
    call = "qarvo_worker_data_set";
    int status = qarvo_worker_data_set(worker_, payload.data(), static_cast<int>(payload.size()), &ts, direction);
    if (status != QARVO_OK) return status;
    call = "qarvo_worker_process";
    return qarvo_worker_process(worker_, flow.handle, &result);
}

void FlowWorker::Feed(Flow& flow, std::span<const std::uint8_t> payload, std::uint8_t direction,
                      const timespec& ts) {
    if (!flow.handle) return;
    const qarvo_result_t* result = nullptr;
    const char* call = nullptr;
    const int status = Timed([&] { return FeedCalls(flow, payload, direction, ts, result, call); }, &packet_time_);
    if (status != QARVO_OK) {
        Fail(flow, call, status);
        return;
    }
    // Stored before the flags are looked at, because a Close below reads the final result from it
    // without asking the library again.
    flow.result = result;
    const std::uint64_t* flags = qarvo_result_flags_get(result);
    if (!flags) return;
    // Flags gather over the flow's life, so one seen early is kept even if a later result lacks
    // it.
    flow.record.flags |= *flags;
    if (*flags & kFinalResultFlags) Close(flow);  // classification is over
}

void FlowWorker::Close(Flow& flow) {
    // Feeding stops here: later packets are only counted, and FINs still close the flow.
    for (TcpStream& stream : flow.streams) stream.Stop();
    // Makes a repeated Close harmless: the result is read, and its ids added, at most once per
    // flow.
    if (!flow.handle) return;
    const int status = Timed([&] { return CloseCalls(flow); });
    flow.handle = nullptr;
    flow.result = nullptr;  // it went with the library's flow
    if (status != QARVO_OK) failures_.push_back({"qarvo_flow_destroy", status, DescribeFlow(flow.record)});
}

// Reads the flow's final result and destroys the library's flow: the status of the destroy.
int FlowWorker::CloseCalls(Flow& flow) {
    const qarvo_result_t* result = flow.result;
    if (!result) {  // never processed, or its last call failed: asked for
        // An empty payload does not classify; it only hands back the flow's result.
        static const timespec kNoTime{};
        if (qarvo_worker_data_set(worker_, nullptr, 0, &kNoTime, QARVO_DIRECTION_REQUEST) != QARVO_OK ||
            qarvo_worker_process(worker_, flow.handle, &result) != QARVO_OK)
            result = nullptr;
    }
    // Read before the destroy, since the result and its id lists live only as long as the
    // library's flow.
    if (result) ReadResult(flow.record, result);
    return qarvo_flow_destroy(worker_, flow.handle);
}

void FlowWorker::ReadResult(FlowRecord& record, const qarvo_result_t* result) {
    const auto protocols = IdsOf(qarvo_result_protocols_get, result);
    const auto services = IdsOf(qarvo_result_services_get, result);
    // One shared list holds the ids of all flows, protocols before services. If it has 10 entries
    // and the flow brings 2 protocols and 3 services, ids_begin is 10, the services start at 12
    // and the next flow starts at 15.
    record.ids_begin = static_cast<std::uint32_t>(ids_.size());
    record.protocol_count = static_cast<std::uint32_t>(protocols.size());
    record.service_count = static_cast<std::uint32_t>(services.size());
    ids_.insert(ids_.end(), protocols.begin(), protocols.end());
    ids_.insert(ids_.end(), services.begin(), services.end());
    // Only the first app is kept, and 0 stands for none.
    record.client_app = FirstOf(IdsOf(qarvo_result_client_apps_get, result));
    record.server_app = FirstOf(IdsOf(qarvo_result_server_apps_get, result));
    if (const std::uint64_t* flags = qarvo_result_flags_get(result)) record.flags |= *flags;
}

void FlowWorker::Fail(Flow& flow, const char* call, int status) {
    failures_.push_back({call, status, DescribeFlow(flow.record)});
    flow.result = nullptr;  // what the library holds now is asked for afresh
    // One failed call ends feeding for this flow alone; the other flows go on. A failing destroy
    // adds a second entry after this one.
    Close(flow);
}

}  // namespace qarvo_pcap
