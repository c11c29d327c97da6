// qarvo-pcap: classifies the TCP and UDP flows of a capture with libqarvo3.
#include <malloc.h>
#include <pcap/pcap.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flow_worker.h"
#include "pcap_file.h"
#include "packet_decoder.h"
#include "qarvo3.h"
#include "report.h"
#include "segment_walk.h"
#include "services.h"
#include "worker_threads.h"

namespace qarvo_pcap {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitCapture = 2;
constexpr int kExitServices = 3;
constexpr int kExitTruncated = 4;
constexpr int kExitLibrary = 5;
constexpr int kExitOutput = 6;
constexpr unsigned kMaxWorkers = 256;
constexpr std::size_t kQueuedBatchesPerWorker = 8;
constexpr std::string_view kStandardInput = "-";  // as a capture's name

constexpr const char* kUsage = R"(usage: qarvo-pcap [options] CAPTURE

Classifies every TCP and UDP flow of a pcap or pcapng capture with libqarvo3
and prints one line per flow (in the order of their first packets), then a
summary of flows per protocol. A CAPTURE of - is read from standard input.
IP fragments are not reassembled: they are skipped, as are frames without a
TCP or UDP packet (--stats counts them by reason).

options:
  --json            JSON lines: one object per flow (transport, client, server,
                    protocols, services, client_app, server_app, flags: the
                    result flags of all its calls ORed, packets, bytes), then
                    {"summary":...} and, with --stats, {"stats":...}
  --stats           packets, frames skipped (not IP, other IP protocols, IP
                    fragments, malformed), bytes, flows, time inside the
                    library's calls, packets/s and Gbit/s of payload, peak RSS
  --services FILE   cloud services for the library's matcher, one rule a line:
                    "host <suffix> <id> <name>" or "url <prefix> <id> <name>";
                    '#' starts a comment
  -j N, --jobs N    N library workers (default 1); more than one run on a
                    thread each while others read the capture (one for every
                    three workers); flows are hashed to workers, the output
                    does not depend on N
  --log-level N     library messages at level N and above go to stderr
                    (1 debug .. 4 error, 5 none; default 4)
  -h, --help        this text

exit status:
  0  success
  1  bad command line
  2  the capture cannot be opened, is not a capture, or has a link type that
     is not supported (Ethernet, Linux cooked v1/v2, BSD loopback, raw IP)
  3  the services file cannot be read or has a bad line (file:line given)
  4  the capture is truncated or corrupt: the flows of the packets before the
     damage are printed, and stderr says where reading stopped
  5  a library call failed (stderr names the call and the flow)
  6  the output could not be written (a full disk, say)
)";

struct Options {
    std::string capture;
    std::string services_file;
    bool json = false;
    bool stats = false;
    unsigned workers = 1;
    qarvo_log_level_t log_level = QARVO_LOG_LEVEL_ERROR;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

unsigned ParseNumber(std::string_view text, unsigned low, unsigned high, const char* what) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw UsageError(std::string(what) + " must be a number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + std::string(text) + "'");
    return value;
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) throw UsageError(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(kExitOk);
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--stats") {
            options.stats = true;
        } else if (arg == "--services") {
            options.services_file = value();
        } else if (arg == "-j" || arg == "--jobs") {
            options.workers = ParseNumber(value(), 1, kMaxWorkers, "-j");
        } else if (arg.size() > 2 && arg.substr(0, 2) == "-j") {
            options.workers = ParseNumber(arg.substr(2), 1, kMaxWorkers, "-j");
        } else if (arg == "--log-level") {
            options.log_level = static_cast<qarvo_log_level_t>(ParseNumber(value(), 1, 5, "--log-level"));
        } else if (arg != kStandardInput && !arg.empty() && arg.front() == '-') {
            throw UsageError("unknown option " + std::string(arg));
        } else if (options.capture.empty()) {
            options.capture = arg;
        } else {
            throw UsageError("only one capture may be given");
        }
    }
    if (options.capture.empty()) throw UsageError("no capture given");
    return options;
}

// --- the host callbacks ---

void LogToStderr(const qarvo_log_record_t* record, void*) {
    static const char* const kLevels[] = {"trace", "debug", "info", "warning", "error", "off"};
    const char* level = record->level < 6 ? kLevels[record->level] : "?";
    std::fprintf(stderr, "qarvo3 %s: %s\n", level, record->message ? record->message : "");
}

std::string_view View(const char* text, std::uint32_t length) {
    return text ? std::string_view(text, length) : std::string_view();
}

int MatchService(const char* url, std::uint32_t url_len, const char* domain, std::uint32_t domain_len,
                 std::uint32_t* service_id, void* user_data) {
    if (!service_id || !user_data) return QARVO_INVALID_ARGUMENT;
    const auto& table = *static_cast<const ServiceTable*>(user_data);
    const auto id = table.Match(View(url, url_len), View(domain, domain_len));
    if (!id) return QARVO_NOT_FOUND;
    *service_id = *id;
    return QARVO_OK;
}

int ServiceIdOf(const char* name, void* user_data) {
    if (!name || !user_data) return QARVO_INVALID_ARGUMENT;
    const auto id = static_cast<const ServiceTable*>(user_data)->IdOf(name);
    return id && *id <= 0x7fffffffu ? static_cast<int>(*id) : QARVO_NOT_FOUND;
}

int ServiceNameOf(std::uint32_t service_id, char* buffer, std::uint32_t size, void* user_data) {
    if (!buffer || !user_data) return QARVO_INVALID_ARGUMENT;
    const std::string* name = static_cast<const ServiceTable*>(user_data)->NameOf(service_id);
    if (!name) return QARVO_NOT_FOUND;
    if (name->size() > size) return QARVO_NO_SPACE;
    std::memcpy(buffer, name->data(), name->size());
    return static_cast<int>(name->size());
}

// --- the library's engine ---

struct EngineDeleter {
    void operator()(qarvo_engine_t* engine) const { qarvo_engine_destroy(engine); }
};
using EnginePtr = std::unique_ptr<qarvo_engine_t, EngineDeleter>;

class LibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void Check(int status, const char* call) {
    if (status != QARVO_OK) throw LibraryError(std::string(call) + " failed with status " + std::to_string(status));
}

EnginePtr CreateEngine(const ServiceTable& services, qarvo_log_level_t level) {
    const qarvo_logger_t logger{LogToStderr, nullptr, level};
    EnginePtr engine(qarvo_engine_create("", &logger));
    if (!engine) throw LibraryError("qarvo_engine_create failed");
    // The table outlives the engine: it is main's.
    Check(qarvo_casb_callbacks_set(engine.get(), MatchService, ServiceIdOf, ServiceNameOf,
                                   const_cast<ServiceTable*>(&services)),
          "qarvo_casb_callbacks_set");
    Check(qarvo_engine_signature_enable_all(engine.get()), "qarvo_engine_signature_enable_all");
    return engine;
}

// --- the capture ---

struct PcapDeleter {
    void operator()(pcap_t* pcap) const { pcap_close(pcap); }
};
using PcapPtr = std::unique_ptr<pcap_t, PcapDeleter>;

class CaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

PcapPtr OpenCapture(const std::string& path) {
    char error[PCAP_ERRBUF_SIZE] = {};
    PcapPtr pcap(pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, error));
    if (!pcap) throw CaptureError("cannot read capture '" + path + "': " + error);
    const int dlt = pcap_datalink(pcap.get());
    if (!IsSupportedLinkType(dlt)) {
        const char* name = pcap_datalink_val_to_name(dlt);
        throw CaptureError("capture '" + path + "' has link type " + std::to_string(dlt) + " (" +
                           (name ? name : "unknown") + "), which is not supported");
    }
    return pcap;
}

struct ReadOutcome {
    RunStats stats;
    std::optional<std::string> damage;  // where and why reading stopped early
};

// A thread's heap grows by mprotect() calls, a page-rounded step at a time, and each takes the
// address-space lock for writing: every other thread's page faults wait on it. So each worker
// thread grows its own heap once, up front (main() raised the mmap threshold above this block, so
// it comes from the thread's heap); only the one page touched here counts as memory.
void ReserveThreadHeap() {
    constexpr std::size_t kReach = 24 * 1024 * 1024;
    if (auto* block = static_cast<char*>(std::malloc(kReach))) {
        static_cast<volatile char*>(block)[kReach - 1] = 0;
        std::free(block);
    }
}

// Several workers' batches, each worker's handled on a thread of its own.
class WorkerPool : public WorkerThreads<PacketBatch> {
public:
    explicit WorkerPool(std::vector<std::unique_ptr<FlowWorker>>& workers)
        : WorkerThreads(
              workers.size(), kQueuedBatchesPerWorker,
              [&workers](std::size_t worker, PacketBatch& batch) { workers[worker]->HandleBatch(batch); },
              [&workers](std::size_t worker) { workers[worker]->Conclude(); }, "qarvo-worker", ReserveThreadHeap) {}
};

// The frames' TCP and UDP packets and those skipped, as the workers counted them.
void AddDecoded(RunStats& stats, const std::vector<std::unique_ptr<FlowWorker>>& workers) {
    for (const auto& worker : workers) {
        stats.ip_packets += worker->DecodedPackets();
        stats.payload_bytes += worker->DecodedBytes();
        stats.skipped.Add(worker->Skipped());
    }
}

// The worker of the frame's flow. A frame that holds no TCP or UDP packet goes to the first worker,
// which counts why it is skipped: a walk may see a frame twice, a worker sees it once.
std::optional<std::size_t> OwnerOf(int dlt, std::span<const std::uint8_t> frame, std::size_t workers) {
    const DecodeOutcome decoded = DecodeFrame(dlt, frame);
    if (decoded.skip != DecodeSkip::None) return 0;
    return WorkerOf(decoded.packet, workers);
}

// Reads every frame through libpcap: one worker handles it at once on this thread, several get it
// copied, in batches.
ReadOutcome ReadCapture(pcap_t* pcap, std::vector<std::unique_ptr<FlowWorker>>& workers) {
    ReadOutcome outcome;
    const int dlt = pcap_datalink(pcap);
    std::optional<WorkerPool> pool;  // none: the one worker runs on this thread
    if (workers.size() > 1) pool.emplace(workers);
    std::vector<PacketBatch> batches(workers.size(), PacketBatch(dlt));
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int rc = 0;
    while ((rc = pcap_next_ex(pcap, &header, &data)) == 1) {
        const std::uint64_t index = outcome.stats.packets++;
        const std::span<const std::uint8_t> frame(data, header->caplen);
        // pcap's nanosecond precision keeps nanoseconds in tv_usec.
        const timespec timestamp{header->ts.tv_sec, static_cast<long>(header->ts.tv_usec)};
        if (!pool) {
            workers.front()->HandleFrame(dlt, index, timestamp, frame);
            continue;
        }
        const std::size_t target = *OwnerOf(dlt, frame, workers.size());
        batches[target].Copy(index, timestamp, frame);
        if (batches[target].Full()) pool->Push(target, std::exchange(batches[target], PacketBatch(dlt)));
    }
    if (pool) {
        for (std::size_t i = 0; i < workers.size(); ++i)
            if (!batches[i].copied.empty()) pool->Push(i, std::move(batches[i]));
        pool->Finish();
    }
    AddDecoded(outcome.stats, workers);
    if (rc == PCAP_ERROR)
        outcome.damage = "stopped after packet " + std::to_string(outcome.stats.packets) + ": " + pcap_geterr(pcap);
    return outcome;
}

// A stretch of a mapped capture: a single reader lets go of what it has passed at this step, and
// several workers get one batch per segment each. Large enough that hand-overs are rare, small
// enough that the mapped part of the capture stays small.
constexpr std::size_t kSegmentBytes = 4 << 20;

// One worker: this thread walks the mapped file, and decodes and handles every frame as it comes.
ReadOutcome ReadFileAlone(const PcapFile& capture, int dlt, std::vector<std::unique_ptr<FlowWorker>>& workers) {
    ReadOutcome outcome;
    PcapFile::Cursor cursor(capture);
    CaptureRecord record;
    for (std::size_t release_at = kSegmentBytes; cursor.Next(record);) {
        workers.front()->HandleFrame(dlt, outcome.stats.packets++, record.timestamp, record.frame);
        if (cursor.Offset() >= release_at) {
            capture.ReleaseBefore(cursor.Offset());
            release_at = cursor.Offset() + kSegmentBytes;
        }
    }
    AddDecoded(outcome.stats, workers);
    if (cursor.Damage())
        outcome.damage = "stopped after packet " + std::to_string(outcome.stats.packets) + ": " + *cursor.Damage();
    return outcome;
}

// Several workers: a few threads walk the mapped file in segments (WalkSegments), and every frame
// goes, undecoded, to its flow's worker, in one batch per worker and segment, in file order; the
// workers decode and handle their frames in parallel, and the last worker done with a segment lets
// go of it.
class SharedFileReader {
public:
    SharedFileReader(const PcapFile& capture, int dlt, std::vector<std::unique_ptr<FlowWorker>>& workers)
        : capture_(capture), dlt_(dlt), workers_(workers), pool_(workers) {}

    ReadOutcome Read() {
        SegmentWalkSettings settings;
        settings.segment_bytes = kSegmentBytes;
        settings.walkers = WalkersFor(workers_.size());
        settings.owners = workers_.size();
        const WalkOutcome walk = WalkSegments(
            capture_, settings, [this](std::span<const std::uint8_t> frame) { return OwnerOf(dlt_, frame, workers_.size()); },
            [this](Segment& segment) { HandOver(segment); });
        pool_.Finish();
        ReadOutcome outcome;
        outcome.stats.packets = walk.records;
        AddDecoded(outcome.stats, workers_);
        if (walk.damage) outcome.damage = "stopped after packet " + std::to_string(walk.records) + ": " + *walk.damage;
        return outcome;
    }

private:
    static constexpr std::size_t kReleaseStep = 4 * kSegmentBytes;

    // A segment handed over and not let go of yet.
    struct Pending {
        std::size_t end;           // of the segment in the file
        std::size_t workers_busy;  // with their batch of it
    };

    // Walkers enough that the walk keeps ahead of the workers: a walk costs a third of what a
    // worker spends on the same frames, or less.
    static unsigned WalkersFor(std::size_t workers) { return static_cast<unsigned>((workers + 2) / 3); }

    // Every worker gets its batch of the segment, maybe empty, so that each tells when it is done
    // with it. Segments come one at a time, in file order.
    void HandOver(Segment& segment) {
        {
            std::lock_guard lock(pending_mutex_);
            pending_.push_back({segment.end, workers_.size()});
        }
        for (std::size_t i = 0; i < workers_.size(); ++i) {
            PacketBatch batch;
            batch.frames = std::move(segment.frames[i]);
            batch.file = &capture_;
            batch.dlt = dlt_;
            batch.first_index = segment.first_index;
            batch.done = [this, number = segment.number] { Done(number); };
            pool_.Push(i, std::move(batch));
        }
    }

    // On a worker thread: a worker's batch of the segment is handled. The oldest segments that every
    // worker is done with are let go of, in order, one thread at a time.
    void Done(std::uint64_t number) {
        std::lock_guard lock(pending_mutex_);
        --pending_[number - released_].workers_busy;
        for (; !pending_.empty() && pending_.front().workers_busy == 0; ++released_) {
            // Letting go interrupts every core that runs a thread of the process (its TLB entries
            // go too): a few large steps, not one per segment.
            if (pending_.front().end >= let_go_ + kReleaseStep) capture_.ReleaseBefore(let_go_ = pending_.front().end);
            pending_.pop_front();
        }
    }

    const PcapFile& capture_;
    const int dlt_;
    std::vector<std::unique_ptr<FlowWorker>>& workers_;
    std::mutex pending_mutex_;
    std::deque<Pending> pending_;  // of segments released_ onwards
    std::uint64_t released_ = 0;   // segments every worker is done with
    std::size_t let_go_ = 0;       // the file before it is let go of
    WorkerPool pool_;              // last: its threads stop before what they use goes
};

long PeakRssKib() {
    rusage usage{};
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

int Run(const Options& options) {
    // Flow lines come in large amounts: fewer, larger writes (a terminal keeps its line buffering).
    if (!::isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 20);
    const ServiceTable services =
        options.services_file.empty() ? ServiceTable() : ServiceTable::Load(options.services_file);
    PcapPtr pcap = OpenCapture(options.capture);
    EnginePtr engine = CreateEngine(services, options.log_level);

    const auto started = std::chrono::steady_clock::now();
    const WorkerSettings settings{&services, options.json, options.stats};
    PrintHeading(stdout, options.json);
    std::fflush(stdout);  // the heading goes first
    MergedOutput output(::fileno(stdout), options.workers);
    std::vector<std::unique_ptr<FlowWorker>> workers;
    for (unsigned i = 0; i < options.workers; ++i) {
        workers.push_back(std::make_unique<FlowWorker>(engine.get(), settings, output, i));
        if (!workers.back()->Ready()) throw LibraryError("qarvo_worker_create failed");
    }
    ReadOutcome outcome;
    // Standard input is libpcap's to read: a pipe cannot be mapped.
    if (const std::optional<PcapFile> file =
            options.capture == kStandardInput ? std::nullopt : PcapFile::Open(options.capture)) {
        const int dlt = pcap_datalink(pcap.get());  // the file's LINKTYPE_ value as a DLT_ value
        pcap.reset();  // it only checked the capture
        outcome = workers.size() == 1 ? ReadFileAlone(*file, dlt, workers) : SharedFileReader(*file, dlt, workers).Read();
    } else {
        outcome = ReadCapture(pcap.get(), workers);
    }
    Tally tally;
    auto classified = started;
    int status = kExitOk;
    for (auto& worker : workers) {
        worker->Conclude();
        outcome.stats.library_time += worker->LibraryTime();
        outcome.stats.packet_time += worker->PacketTime();
        classified = std::max(classified, worker->ConcludedAt());
        tally.Add(worker->Counted());
        for (const auto& failure : worker->Failures()) {
            std::fprintf(stderr, "qarvo-pcap: %s failed (status %d) for flow %s\n", failure.call.c_str(),
                         failure.status, failure.flow.c_str());
            status = kExitLibrary;
        }
    }
    outcome.stats.wall_time = classified - started;

    int write_error = output.Wait();
    outcome.stats.flows = tally.flows;
    PrintSummary(stdout, tally, options.json);
    if (options.stats) {
        outcome.stats.workers = options.workers;
        outcome.stats.peak_rss_kib = PeakRssKib();
        PrintStats(stdout, outcome.stats, options.json);
    }
    errno = 0;  // an earlier failure that left only the stream's error flag is told as EIO
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && write_error == 0) write_error = errno != 0 ? errno : EIO;
    workers.clear();  // library workers go before the engine
    if (outcome.damage) {
        std::fprintf(stderr, "qarvo-pcap: capture '%s' is truncated or corrupt: %s\n", options.capture.c_str(),
                     outcome.damage->c_str());
        if (status == kExitOk) status = kExitTruncated;
    }
    if (write_error != 0) {
        std::fprintf(stderr, "qarvo-pcap: cannot write the output: %s\n", std::strerror(write_error));
        if (status == kExitOk) status = kExitOutput;
    }
    return status;
}

}  // namespace
}  // namespace qarvo_pcap

int main(int argc, char** argv) {
    using namespace qarvo_pcap;
    // Blocks up to 32 MiB come from the threads' heaps, so a worker can reserve its heap in one
    // step (ReserveThreadHeap).
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    // Freed heap stays with the process: handing it back a few pages at a time flushes the TLB of
    // every core running a worker, and the process exits soon after its largest frees anyway.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    try {
        return Run(ParseOptions(argc, argv));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "qarvo-pcap: %s\n(qarvo-pcap --help tells more)\n", e.what());
        return kExitUsage;
    } catch (const CaptureError& e) {
        std::fprintf(stderr, "qarvo-pcap: %s\n", e.what());
        return kExitCapture;
    } catch (const LibraryError& e) {
        std::fprintf(stderr, "qarvo-pcap: %s\n", e.what());
        return kExitLibrary;
    } catch (const std::runtime_error& e) {  // the services file
        std::fprintf(stderr, "qarvo-pcap: bad services file: %s\n", e.what());
        return kExitServices;
    }
}
