/*
 * Runs the flows of one host thread through the classifier. SetData leaves a view of the payload
 * and its direction in packet_, and the Process call that follows joins it with the flow's tuple
 * and context, so the two come in that order. OpenFlow and CloseFlow create and free the flow
 * records and keep open_flows_ in step, while constructor and destructor keep the count of live
 * workers that is shared through live_workers_. A disabled worker refuses new flows, data, flag
 * changes and processing, but still closes flows. The free functions build the texts of the debug
 * messages.
 */
#include "worker.h"

#include <arpa/inet.h>

#include <cctype>

namespace qarvo3 {

namespace {

constexpr std::uint64_t kDecryptedFlag = QARVO_FLOW_FLAG_DECRYPTED;
constexpr std::size_t kDumpBytesPerLine = 16;
constexpr std::size_t kDumpTextColumn = 50;  // hex part of a full line and its two spaces
constexpr std::size_t kMaxDumpBytes = 256;

std::string FormatAddress(const qarvo_flow_address_t& address) {
    if (address.version == 4) {
        const std::uint32_t v4 = address.address.ipv4;
        // The address is a number with the first octet in its top byte: 0x0a4d0001 prints as
        // 10.77.0.1.
        return fmt::format("{}.{}.{}.{}", v4 >> 24, (v4 >> 16) & 0xff, (v4 >> 8) & 0xff, v4 & 0xff);
    }
    // Any version but 4 is read as IPv6.
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, address.address.ipv6, text, sizeof(text)) == nullptr) return "[]";
    return fmt::format("[{}]", text);
}

void AppendDumpLine(std::string& out, std::size_t offset, net::Data line) {
    fmt::format_to(std::back_inserter(out), "{:04x}  ", offset);
    for (const std::uint8_t byte : line) fmt::format_to(std::back_inserter(out), "{:02x} ", byte);
    // Pads a short line so that its text starts in the same column: 16 bytes leave 50 - 48 = 2
    // spaces, 4 bytes leave 50 - 12 = 38. A line of more than 16 bytes would make the unsigned
    // difference wrap.
    out.append(kDumpTextColumn - 3 * line.size(), ' ');
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (i == kDumpBytesPerLine / 2) out.push_back(' ');
        // The byte is unsigned, as std::isprint requires: a negative char would be undefined
        // behaviour.
        out.push_back(std::isprint(line[i]) ? static_cast<char>(line[i]) : '.');
    }
}

}  // namespace

std::string FormatTuple(const qarvo_flow_tuple_t& tuple) {
    return fmt::format("[Client {}:{} -> Server {}:{}]", FormatAddress(tuple.client), tuple.client_port,
                       FormatAddress(tuple.server), tuple.server_port);
}

std::string HexDump(net::Data data) {
    std::string out;
    const net::Data shown = data.first(std::min(data.size(), kMaxDumpBytes));
    for (std::size_t offset = 0; offset < shown.size(); offset += kDumpBytesPerLine) {
        if (offset != 0) out.push_back('\n');
        AppendDumpLine(out, offset, shown.subspan(offset, std::min(kDumpBytesPerLine, shown.size() - offset)));
    }
    // A message never grows with the payload.
    if (shown.size() < data.size()) fmt::format_to(std::back_inserter(out), "\n... ({} bytes)", data.size());
    return out;
}

Worker::Worker(Classifier classifier, utils::LoggerPtr logger, WorkerCount live_workers)
    : utils::LoggerProvider(std::move(logger)),
      classifier_(std::move(classifier)),
      live_workers_(std::move(live_workers)) {
    // The count is optional; a worker built without one is simply not counted.
    if (live_workers_) ++*live_workers_;
    QARVO_LOG(logger_, 2u, "QARVO 3.0 Worker was created (this={}).", fmt::ptr(this));
}

Worker::~Worker() {
    // Only a number is kept, not the flows themselves, so those left open can be reported here but
    // not freed.
    if (open_flows_ != 0)
        QARVO_LOG(logger_, 4u,
                  "Memory leak detected. QARVO Worker was destroyed but there are still {} opened flows.",
                  open_flows_);
    QARVO_LOG(logger_, 2u, "QARVO 3.0 Worker was destroyed (this={}).", fmt::ptr(this));
    if (live_workers_) --*live_workers_;
}

void Worker::Enable(bool enable) {
    enabled_ = enable;
    QARVO_LOG(logger_, 2u, "QARVO 3.0 Worker was {} (this={}).", enable ? "enabled" : "disabled", fmt::ptr(this));
}

bool Worker::ValidateFlowTuple(const qarvo_flow_tuple_t& tuple) const {
    if (tuple.protocol == kIpProtocolTcp || tuple.protocol == kIpProtocolUdp) return true;
    QARVO_LOG(logger_, 4u, "Invalid flow tuple: unsupported protocol {}", static_cast<unsigned>(tuple.protocol));
    return false;
}

qarvo_flow_t* Worker::OpenFlow(const qarvo_flow_tuple_t& tuple) {
    if (!enabled_) {
        QARVO_LOG(logger_, 4u, "Cannot Open flow. QARVO worker is disabled.");
        return nullptr;
    }
    if (!ValidateFlowTuple(tuple)) return nullptr;
    // Every field has its initialiser; the inline room of the four entries stays unwritten until
    // an entry is added, so a new flow touches only the cache lines it uses.
    auto* flow = new qarvo_flow_t;
    flow->tuple = tuple;
    ++open_flows_;  // only once the record exists
    return flow;
}

Result Worker::CloseFlow(qarvo_flow_t* flow) {
    // A flow destroyed through a worker that has none open (it belongs to another) is freed all
    // the same, but not counted off: no worker's count may wrap below zero.
    if (open_flows_ != 0) --open_flows_;
    // The result that Process handed out lies inside this record and ends with it.
    delete flow;
    return Result::Success;
}

Result Worker::SetData(net::Data data, const timespec_t&, net::Direction direction) {
    if (!enabled_) {
        QARVO_LOG(logger_, 4u, "Cannot set data. QARVO worker is disabled.");
        return Result::Disabled;
    }
    // The timestamp is not used. A second call before Process replaces the first payload.
    packet_.data = data;
    packet_.direction = direction;
    return Result::Success;
}

Result Worker::SetFlowFlags(qarvo_flow_t* flow, qarvo_flow_flags_t flags) {
    if (!enabled_) {
        QARVO_LOG(logger_, 4u, "Cannot set flow flags. QARVO worker is disabled.");
        return Result::Disabled;
    }
    const bool was_decrypted = (flow->flags & kDecryptedFlag) != 0;
    const bool decrypted = (flags & kDecryptedFlag) != 0;
    // The context switches before the flags are stored, so a refused switch leaves the old flags
    // in force. Setting the bit again on a decrypted flow does not switch twice.
    if (!was_decrypted && decrypted && classifier_.SwitchToDecrypted(flow->context) != Result::Success)
        return Result::Failed;
    if (was_decrypted && !decrypted) {
        QARVO_LOG(logger_, 4u, "Switching from decrypted to encrypted is prohibited.");
        return Result::Failed;
    }
    flow->flags = flags;
    return Result::Success;
}

Result Worker::Process(qarvo_flow_t* flow, const ClassificationResult** result) {
    QARVO_LOG(logger_, 1u, "Process data for flow {} in {} direction:\n{}", FormatTuple(flow->tuple),
              net::DirectionName(packet_.direction), HexDump(packet_.data));
    if (!enabled_) {
        QARVO_LOG(logger_, 4u, "Cannot process data. QARVO worker is disabled.");
        return Result::Disabled;
    }
    *result = &flow->context.result;
    // The result pointer is already set here, so an empty payload still gives the host the flow's
    // current result; a disabled worker leaves the pointer unwritten.
    if (packet_.data.empty()) return Result::Success;
    // SetData knows no flow, so the tuple can only be joined to the payload here.
    packet_.tuple = &flow->tuple;
    return classifier_.Classify(packet_, flow->context);
}

}  // namespace qarvo3
