/*
 * Formats flows as table rows or JSON lines and writes them in the order of each flow's first
 * packet, then prints totals. Each WorkerReport builds blocks of finished lines and counts them in
 * its own tally; MergedOutput queues the blocks in one lane per worker. With several workers a
 * writer thread merges the lanes, and with one the block is written directly by its caller. The
 * merge relies on each worker adding its flows in ascending first_packet order, and on End being
 * called to close the lane. Wait then returns the first write error, or 0.
 */
#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <span>
#include <utility>

#include "json_text.h"

namespace qarvo_pcap {
namespace {

// An estimate for reserving memory, not a limit: a longer line makes the string grow.
constexpr std::size_t kLineBytes = 320;     // room for a line, more than most need
constexpr std::size_t kWriteBytes = 256 * 1024;
// Lines handed on at a time: few enough that a block is still in the cache when it is written.
constexpr std::size_t kBlockLines = 1024;

void AppendNumber(std::string& out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room here.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Like printf's "%-Ns": the text as a C string sees it (up to a NUL), then spaces up to width.
void AppendLeft(std::string& out, std::string_view text, std::size_t width) {
    text = text.substr(0, text.find('\0'));
    out.append(text);
    // Longer text is kept whole and shifts the columns after it, as printf does with a minimum
    // width.
    if (text.size() < width) out.append(width - text.size(), ' ');
}

std::string_view OrDash(std::string_view text) { return text.empty() ? "-" : text; }

// Like printf's "%Nllu".
void AppendRight(std::string& out, std::uint64_t value, std::size_t width) {
    char digits[24];
    const auto length = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    if (length < width) out.append(width - length, ' ');
    out.append(digits, length);
}

// The member pointer chooses the lookup, Names::Protocol for instance. names is not const because
// a lookup may add to its cache.
void AppendJoined(std::string& out, std::span<const std::uint32_t> ids,
                  const std::string& (Names::*name)(std::uint32_t), Names& names, char separator) {
    bool first = true;
    for (const std::uint32_t id : ids) {
        if (!first) out += separator;
        out += (names.*name)(id);
        first = false;
    }
}

void AppendJsonArray(std::string& out, std::span<const std::uint32_t> ids,
                     const std::string& (Names::*name)(std::uint32_t), Names& names) {
    out += '[';
    bool first = true;
    for (const std::uint32_t id : ids) {
        if (!first) out += ',';
        AppendJsonString(out, (names.*name)(id));
        first = false;
    }
    out += ']';
}

void AppendJsonEndpoint(std::string& out, const Endpoint& endpoint) {
    // An endpoint has nothing to escape.
    out += '"';
    AppendEndpoint(out, endpoint);
    out += '"';
}

// Writes one complete object per line. Text from the name tables goes through JSON escaping, while
// the transport and endpoints consist of plain characters and skip it.
void AppendJsonLine(std::string& out, const FlowRecord& r, std::span<const std::uint32_t> protocols,
                    std::span<const std::uint32_t> services, Names& names) {
    out += "{\"transport\":\"";
    out += TransportName(r.transport);
    out += "\",\"client\":";
    AppendJsonEndpoint(out, r.client);
    out += ",\"server\":";
    AppendJsonEndpoint(out, r.server);
    out += ",\"protocols\":";
    AppendJsonArray(out, protocols, &Names::Protocol, names);
    out += ",\"services\":";
    AppendJsonArray(out, services, &Names::Service, names);
    out += ",\"client_app\":";
    AppendJsonString(out, names.App(r.client_app));
    out += ",\"server_app\":";
    AppendJsonString(out, names.App(r.server_app));
    out += ",\"flags\":";
    AppendNumber(out, r.flags);
    out += ",\"packets\":";
    AppendNumber(out, r.packets);
    out += ",\"bytes\":";
    AppendNumber(out, r.bytes);
    out += "}\n";
}

void AppendTableLine(std::string& out, const FlowRecord& r, const std::string& stack,
                     std::span<const std::uint32_t> services, Names& names) {
    // Reused from row to row to save allocations, and one per thread because workers format at the
    // same time.
    thread_local std::string field;
    AppendLeft(out, TransportName(r.transport), 5);
    out += ' ';
    field.clear();
    AppendEndpoint(field, r.client);
    // The widths here repeat those in PrintHeading and must change with them. 47 fits the longest
    // IPv6 endpoint: a bracket, 39 characters of address, "]:" and 5 digits of port.
    AppendLeft(out, field, 47);
    out += ' ';
    field.clear();
    AppendEndpoint(field, r.server);
    AppendLeft(out, field, 47);
    out += ' ';
    AppendLeft(out, OrDash(stack), 20);
    out += ' ';
    field.clear();
    // Service names come from the user's file: escaped as in JSON, so that no control byte reaches a terminal.
    for (std::size_t i = 0; i < services.size(); ++i) {
        if (i > 0) field += ',';
        AppendJsonEscaped(field, names.Service(services[i]));
    }
    AppendLeft(out, OrDash(field), 16);
    out += ' ';
    AppendLeft(out, OrDash(names.App(r.client_app)), 10);
    out += ' ';
    AppendRight(out, r.packets, 8);
    out += ' ';
    AppendRight(out, r.bytes, 10);
    out += '\n';
}

// Id 0 is "unknown" (a flow given up) or "no service": not a name worth printing.
std::vector<std::uint32_t>& Named(std::vector<std::uint32_t>& out, std::span<const std::uint32_t> ids) {
    // The caller's vector keeps its capacity between flows; the returned reference is that same
    // vector.
    out.clear();
    for (const std::uint32_t id : ids)
        if (id != 0) out.push_back(id);
    return out;
}

unsigned long long Count(const SkippedFrames& skipped, DecodeSkip why) {
    return static_cast<unsigned long long>(skipped.Of(why));
}

double PerSecond(double amount, std::chrono::nanoseconds time) {
    // A run too short to measure gives 0 instead of a division by zero. 3000 packets in 2000000 ns
    // give 1500000 per second.
    return time.count() > 0 ? amount * 1e9 / static_cast<double>(time.count()) : 0.0;
}

}  // namespace

// Looks a name up in the engine at the first request for an id and answers later ones from the
// map. The map is filled without a lock, so one Names object must not be used by two threads at
// once.
const std::string& Names::Protocol(std::uint32_t id) {
    auto [it, fresh] = protocols_.try_emplace(id);
    if (fresh) {
        const char* name = qarvo_protocol_name_get_byid(engine_, id);
        // An id the engine has no name for still gets a distinct, stable label, such as
        // "protocol-412".
        it->second = name ? name : "protocol-" + std::to_string(id);
    }
    return it->second;
}

const std::string& Names::Service(std::uint32_t id) {
    auto [it, fresh] = services_by_id_.try_emplace(id);
    if (fresh) {
        const std::string* name = services_.NameOf(id);
        it->second = name ? *name : "service-" + std::to_string(id);
    }
    return it->second;
}

const std::string& Names::App(std::uint32_t id) {
    auto [it, fresh] = apps_.try_emplace(id);
    // Id 0 keeps the empty string that try_emplace made: the table shows it as "-" and JSON as "".
    if (fresh && id != 0) {
        const char* name = qarvo_app_name_get_byid(engine_, id);
        it->second = name ? name : "app-" + std::to_string(id);
    }
    return it->second;
}

void Tally::Add(const Tally& other) {
    flows += other.flows;
    unclassified += other.unclassified;
    // A stack that this tally has not met yet starts at 0, so tallies of different workers can be
    // added in any order.
    for (const auto& [stack, count] : other.per_stack) per_stack[stack] += count;
}

namespace {

// The errno of a write that failed, or 0.
int WriteAll(int fd, std::string_view text) {
    // write may take just part of the text: if 100 of 300 bytes go out, the next round continues
    // with the remaining 200.
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        // Without this, a write that accepts nothing and reports no error would repeat forever.
        if (written == 0) return EIO;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// The flow's line, counted in tally.
void AppendFlow(std::string& out, const FlowRecord& record, const IdList& ids, Names& names, bool json,
                Tally& tally) {
    // Scratch space kept per thread, so that after the first flows a line seldom needs to
    // allocate.
    thread_local std::vector<std::uint32_t> protocols, services;
    thread_local std::string stack;
    // A flow's ids lie together in the shared list, protocols first. With ids_begin 10, two
    // protocols and one service, entries 10 and 11 are protocols and 12 is the service.
    const std::span<const std::uint32_t> all(ids.data() + record.ids_begin, record.protocol_count + record.service_count);
    Named(protocols, all.first(record.protocol_count));
    Named(services, all.subspan(record.protocol_count));
    stack.clear();
    AppendJoined(stack, protocols, &Names::Protocol, names, '.');
    // A flow whose protocol ids are all 0 ends up here as well, because Named has dropped them.
    if (protocols.empty()) {
        ++tally.unclassified;
    } else if (const auto found = tally.per_stack.find(std::string_view(stack)); found != tally.per_stack.end()) {
        ++found->second;
    } else {
        // The key string is copied just the first time a stack is seen; later flows find it
        // through a view.
        tally.per_stack.emplace(stack, 1);
    }
    ++tally.flows;
    if (json) AppendJsonLine(out, record, protocols, services, names);
    else AppendTableLine(out, record, stack, services, names);
}

}  // namespace

void WorkerReport::Add(const FlowRecord& record, const IdList& ids, Names& names, bool json) {
    if (block_.lines.empty()) {
        block_.text.reserve(kBlockLines * kLineBytes);
        block_.lines.reserve(kBlockLines);
    }
    AppendFlow(block_.text, record, ids, names, json, tally_);
    // Stores where the line ends in the block's text; its start is the end of the line before.
    // first_packet is the key the writer merges by.
    block_.lines.push_back({record.first_packet, block_.text.size()});
    // The exchange leaves an empty block behind, so the next Add reserves fresh memory while the
    // full block moves to the output.
    if (block_.lines.size() == kBlockLines) output_.Add(worker_, std::exchange(block_, {}), false);
}

// Needed even when no lines are left over: with several workers the writer waits on this lane
// until it has a block or is marked as ended.
void WorkerReport::End() { output_.Add(worker_, std::exchange(block_, {}), true); }

void PrintHeading(std::FILE* out, bool json) {
    if (!json)
        std::fprintf(out, "%-5s %-47s %-47s %-20s %-16s %-10s %8s %10s\n", "proto", "client", "server", "protocols",
                     "services", "client_app", "packets", "bytes");
}

MergedOutput::MergedOutput(int fd, std::size_t workers) : fd_(fd), lanes_(workers) {
    // One worker's lines need no merging: they are written as they come, from the cache of the
    // thread that built them, and the run has no other thread (the heap takes no locks).
    if (workers > 1) writer_ = std::thread([this] { Write(); });
}

// Covers the case where Wait was not called: destroying a thread that is still joinable would end
// the process.
MergedOutput::~MergedOutput() {
    if (!writer_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        // Marking the lanes ended lets the writer finish what is already queued and stop, even if
        // a worker did not reach End. It is done under the lock so that the writer cannot miss the
        // change between its test and its sleep.
        for (Lane& lane : lanes_) lane.ended = true;
    }
    added_.notify_all();
    writer_.join();
}

// Takes over a worker's block. Blocks of one worker must arrive in order, and the call with last
// set must be that worker's final one, since a later call would reopen the lane.
void MergedOutput::Add(std::size_t worker, LineBlock block, bool last) {
    if (lanes_.size() == 1) {
        // After a failed write the remaining text is dropped and the first error is kept for Wait.
        if (error_ == 0) error_ = WriteAll(fd_, block.text);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        Lane& lane = lanes_[worker];
        // An empty block must not be queued: the merge reads a block's first line without checking
        // that there is one.
        if (!block.lines.empty()) lane.blocks.push_back(std::move(block));
        lane.ended = last;
    }
    // Notifies after the lock is released, so the woken writer does not have to wait for it.
    added_.notify_all();
}

int MergedOutput::Wait() {
    // The join comes before error_ is read, so the writer's last store to it is visible. It blocks
    // until every lane has ended.
    if (writer_.joinable()) writer_.join();
    return error_;
}

bool MergedOutput::Next(Cursor& cursor) {
    std::unique_lock lock(mutex_);
    Lane& lane = lanes_[cursor.worker];
    added_.wait(lock, [&] { return !lane.blocks.empty() || lane.ended; });
    // Reached with no blocks only if the lane has ended, so blocks queued before the end are still
    // handed out first.
    if (lane.blocks.empty()) return false;
    cursor.block = std::move(lane.blocks.front());  // the block before goes: its lines are written
    lane.blocks.pop_front();
    cursor.line = 0;
    return true;
}

void MergedOutput::Write() {
    std::vector<Cursor> cursors;
    for (std::size_t i = 0; i < lanes_.size(); ++i) cursors.push_back({i, {}, 0});
    // The lines are gathered in large writes: a write of many pieces a line each costs the kernel
    // twice what copying them here does.
    std::string out;
    out.reserve(kWriteBytes + kLineBytes);
    // After an error the text is thrown away but merging goes on, which keeps emptying the lanes
    // while workers add to them.
    const auto flush = [&] {
        if (error_ == 0) error_ = WriteAll(fd_, out);
        out.clear();
    };
    while (true) {
        // Goes backwards so that erasing an ended worker does not shift the cursors still to be
        // visited.
        for (std::size_t i = cursors.size(); i-- > 0;)
            if (cursors[i].line == cursors[i].block.lines.size() && !Next(cursors[i]))
                cursors.erase(cursors.begin() + static_cast<std::ptrdiff_t>(i));
        if (cursors.empty()) break;
        // Every worker's next line is at hand: they are merged until one's block is used up.
        for (bool used_up = false; !used_up;) {
            // A handful of workers: the smallest next flow is found by looking at each.
            Cursor* smallest = &cursors.front();
            // The strict comparison leaves ties to the earlier cursor, which is the lower worker
            // number, since erasing keeps their order.
            for (Cursor& cursor : cursors)
                if (cursor.block.lines[cursor.line].first_packet < smallest->block.lines[smallest->line].first_packet)
                    smallest = &cursor;
            const auto& lines = smallest->block.lines;
            const std::size_t begin = smallest->line == 0 ? 0 : lines[smallest->line - 1].end;
            out.append(smallest->block.text, begin, lines[smallest->line].end - begin);
            // Merging has to stop here: this worker's next block may begin with a smaller
            // first_packet than the other lanes hold, so it must be fetched before another line is
            // chosen.
            used_up = ++smallest->line == lines.size();
            if (out.size() >= kWriteBytes) flush();
        }
    }
    // Writes the remainder that did not reach kWriteBytes.
    flush();
}

void PrintSummary(std::FILE* out, const Tally& tally, bool json) {
    if (json) {
        std::string protocols = "{";
        for (const auto& [name, count] : tally.per_stack) {
            // The string starts as "{", so a length above 1 means that an entry is already there
            // and needs a comma.
            if (protocols.size() > 1) protocols += ",";
            protocols += JsonString(name) + ":" + std::to_string(count);
        }
        std::fprintf(out, "{\"summary\":{\"flows\":%llu,\"protocols\":%s,\"unclassified\":%llu}}\n",
                     static_cast<unsigned long long>(tally.flows), (protocols + "}").c_str(),
                     static_cast<unsigned long long>(tally.unclassified));
        return;
    }
    std::fprintf(out, "\n%llu flows\n", static_cast<unsigned long long>(tally.flows));
    for (const auto& [name, count] : tally.per_stack)
        std::fprintf(out, "  %-24s %llu\n", name.c_str(), static_cast<unsigned long long>(count));
    std::fprintf(out, "  %-24s %llu\n", "(unclassified)", static_cast<unsigned long long>(tally.unclassified));
}

void PrintStats(std::FILE* out, const RunStats& s, bool json) {
    const double library_seconds = static_cast<double>(s.library_time.count()) / 1e9;
    const double packet_seconds = static_cast<double>(s.packet_time.count()) / 1e9;
    // library_time is summed over the workers, so this is the rate per second of library work. Two
    // workers that each handle 1000000 packets in 1 s give 1000000 per second, not 2000000.
    const double packets_per_second = PerSecond(static_cast<double>(s.ip_packets), s.library_time);
    // Bytes become bits, then units of 1e9: 125000000 bytes in one second give 1.000.
    const double gbits = PerSecond(static_cast<double>(s.payload_bytes) * 8, s.library_time) / 1e9;
    if (json) {
        std::fprintf(out,
                     "{\"stats\":{\"packets\":%llu,\"tcp_udp_packets\":%llu,\"skipped\":{\"not_ip\":%llu,"
                     "\"other_protocol\":%llu,\"fragment\":%llu,\"malformed\":%llu},\"payload_bytes\":%llu,\"flows\":%llu,"
                     "\"workers\":%u,\"library_seconds\":%.6f,\"packet_library_seconds\":%.6f,\"wall_seconds\":%.6f,\"packets_per_second\":%.0f,"
                     "\"payload_gbit_per_second\":%.3f,\"peak_rss_kib\":%ld}}\n",
                     static_cast<unsigned long long>(s.packets), static_cast<unsigned long long>(s.ip_packets),
                     Count(s.skipped, DecodeSkip::NotIp), Count(s.skipped, DecodeSkip::OtherProtocol),
                     Count(s.skipped, DecodeSkip::Fragment), Count(s.skipped, DecodeSkip::Malformed),
                     static_cast<unsigned long long>(s.payload_bytes), static_cast<unsigned long long>(s.flows),
                     s.workers, library_seconds, packet_seconds, static_cast<double>(s.wall_time.count()) / 1e9,
                     packets_per_second, gbits, s.peak_rss_kib);
        return;
    }
    std::fprintf(out, "\nstatistics\n");
    std::fprintf(out, "  packets read:           %llu\n", static_cast<unsigned long long>(s.packets));
    std::fprintf(out, "  TCP/UDP packets:        %llu\n", static_cast<unsigned long long>(s.ip_packets));
    // Total adds up all slots, DecodeSkip::None included, so it equals the sum of the four lines
    // below as long as decoded frames are not counted there.
    std::fprintf(out, "  skipped frames:         %llu\n", static_cast<unsigned long long>(s.skipped.Total()));
    std::fprintf(out, "    not IP:               %llu\n", Count(s.skipped, DecodeSkip::NotIp));
    std::fprintf(out, "    other IP protocols:   %llu\n", Count(s.skipped, DecodeSkip::OtherProtocol));
    std::fprintf(out, "    IP fragments:         %llu (not reassembled)\n", Count(s.skipped, DecodeSkip::Fragment));
    std::fprintf(out, "    malformed:            %llu\n", Count(s.skipped, DecodeSkip::Malformed));
    std::fprintf(out, "  payload bytes:          %llu\n", static_cast<unsigned long long>(s.payload_bytes));
    std::fprintf(out, "  flows:                  %llu\n", static_cast<unsigned long long>(s.flows));
    std::fprintf(out, "  workers:                %u\n", s.workers);
    std::fprintf(out, "  time in library:        %.6f s (summed over workers)\n", library_seconds);
    std::fprintf(out, "    classifying packets:  %.6f s (data set and process; the rest opens, reads and closes flows)\n",
                 packet_seconds);
    std::fprintf(out, "  wall time:              %.6f s\n", static_cast<double>(s.wall_time.count()) / 1e9);
    std::fprintf(out, "  library throughput:     %.0f packets/s, %.3f Gbit/s of payload\n", packets_per_second,
                 gbits);
    std::fprintf(out, "  peak RSS:               %ld KiB\n", s.peak_rss_kib);
}

}  // namespace qarvo_pcap
