/*
 * Walks and checks the records of a classic pcap file directly in a read-only mapping. Open
 * accepts the file by its magic number, which also settles the byte order and the timestamp unit
 * used for the rest of its life. Cursor::Next bounds each record before handing out a span into
 * the mapping, and RecordAt later rereads such a record unchecked. GuessRecordStart finds a likely
 * entry point in the middle of the file by testing chains of headers. The walking state sits in
 * each cursor, while released_ is the one field of the file object that changes during reading.
 */
#include "pcap_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace qarvo_pcap {
namespace {

constexpr std::uint32_t kMicroseconds = 0xa1b2c3d4;
constexpr std::uint32_t kNanoseconds = 0xa1b23c4d;
// libpcap refuses larger records as corrupt too.
constexpr std::uint32_t kMaxRecord = 256 * 1024;
constexpr std::size_t kPrefetchDistance = 2048;  // some ten records of a typical capture
constexpr std::size_t kPrefetchLines = 4;        // more than a typical record spans

std::uint32_t Swap(std::uint32_t v) { return __builtin_bswap32(v); }

// The whole regular file at fd, mapped read-only; null when it is not one or cannot be mapped.
const std::uint8_t* MapFile(int fd, std::size_t& size) {
    struct stat info {};
    // An empty file is turned down here, since a mapping of length zero fails.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return nullptr;
    size = static_cast<std::size_t>(info.st_size);
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapping == MAP_FAILED) return nullptr;
    ::madvise(mapping, size, MADV_SEQUENTIAL);
    return static_cast<const std::uint8_t*>(mapping);
}

}  // namespace

// The walk goes from record to record, each found only once the one before is read: the memory a
// few records ahead is asked for early so that the walk does not wait on every one.
void PcapFile::Prefetch(std::size_t offset) const {
    constexpr std::size_t kLine = 64;
    for (std::size_t line = 0; line < kPrefetchLines; ++line)
        if (offset + line * kLine < size_) __builtin_prefetch(bytes_ + offset + line * kLine);
}

std::optional<PcapFile> PcapFile::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::size_t size = 0;
    const std::uint8_t* bytes = MapFile(fd, size);
    ::close(fd);  // the mapping stays
    if (!bytes) return std::nullopt;
    std::uint32_t magic = 0;
    // A file shorter than the file header keeps magic at 0, which matches no format and is
    // rejected below.
    if (size >= kFileHeader) std::memcpy(&magic, bytes, sizeof magic);
    // The magic is read in this machine's order, so a reversed value means that the header words
    // were written in the other order and Word must swap them.
    const bool swapped = magic == Swap(kMicroseconds) || magic == Swap(kNanoseconds);
    if (!swapped && magic != kMicroseconds && magic != kNanoseconds) {
        ::munmap(const_cast<std::uint8_t*>(bytes), size);
        return std::nullopt;
    }
    // From here the object owns the mapping and its destructor unmaps it.
    return PcapFile(bytes, size, swapped, (swapped ? Swap(magic) : magic) == kNanoseconds);
}

PcapFile::PcapFile(PcapFile&& other) noexcept
    : bytes_(other.bytes_), size_(other.size_), swapped_(other.swapped_), nanoseconds_(other.nanoseconds_) {
    // Leaves one owner: without this both destructors would unmap the same range.
    other.bytes_ = nullptr;
}

PcapFile::~PcapFile() {
    if (bytes_) ::munmap(const_cast<std::uint8_t*>(bytes_), size_);
}

std::uint32_t PcapFile::Word(const std::uint8_t* bytes) const {
    std::uint32_t value = 0;
    // Frames have arbitrary lengths, so later headers may lie at unaligned addresses; memcpy reads
    // them without an aligned access.
    std::memcpy(&value, bytes, sizeof value);
    return swapped_ ? Swap(value) : value;
}

void PcapFile::ReleaseBefore(std::size_t offset) const {
    static const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds down to a whole page, so the page holding offset stays: with 4096-byte pages, 10000
    // becomes 8192.
    offset = std::min(offset, size_) / kPage * kPage;
    if (offset <= released_) return;
    ::madvise(const_cast<std::uint8_t*>(bytes_) + released_, offset - released_, MADV_DONTNEED);
    released_ = offset;
}

bool PcapFile::Cursor::Next(CaptureRecord& record) {
    // Damage is final: the cursor does not look for a later intact record.
    if (damage_) return false;
    const std::size_t offset = offset_;
    file_.Prefetch(offset + kPrefetchDistance);
    // Cannot wrap as long as the walk began within the file, because offset_ advances by no more
    // than the bytes checked below.
    const std::size_t left = file_.size_ - offset;
    if (left < kRecordHeader) {
        if (left != 0) damage_ = "truncated dump file; the last record header is cut short";
        return false;
    }
    const std::uint8_t* header = file_.bytes_ + offset;
    const std::uint32_t seconds = file_.Word(header);
    const std::uint32_t fraction = file_.Word(header + 4);
    const std::uint32_t caplen = file_.Word(header + 8);
    if (caplen > kMaxRecord) {
        damage_ = "invalid packet capture length " + std::to_string(caplen);
        return false;
    }
    // Subtracting the header first is possible because left holds at least that much. With 100
    // bytes left, a frame may take up to 84.
    if (left - kRecordHeader < caplen) {
        damage_ = "truncated dump file; tried to read " + std::to_string(caplen) + " captured bytes, only got " +
                  std::to_string(left - kRecordHeader);
        return false;
    }
    record = file_.RecordOf(header, seconds, fraction, caplen);
    record_ = offset;
    // A 60-byte frame recorded at offset 24 puts the next record at 24 + 16 + 60 = 100. On the
    // failing paths offset_ stays at the record that could not be read.
    offset_ = offset + kRecordHeader + caplen;
    return true;
}

std::optional<std::size_t> PcapFile::SoundRecordEnd(std::size_t offset) const {
    // offset must not exceed size_, or the subtraction wraps; GuessRecordStart keeps to this.
    if (size_ - offset < kRecordHeader) return std::nullopt;
    const std::uint8_t* header = bytes_ + offset;
    const std::uint32_t fraction = Word(header + 4);
    const std::uint32_t caplen = Word(header + 8);
    const std::uint32_t length = Word(header + 12);  // on the wire
    const std::uint32_t fractions_per_second = nanoseconds_ ? 1000000000 : 1000000;
    if (fraction >= fractions_per_second || caplen > kMaxRecord || caplen > length || length > kMaxRecord ||
        size_ - offset - kRecordHeader < caplen)
        return std::nullopt;
    return offset + kRecordHeader + caplen;
}

std::optional<std::size_t> PcapFile::GuessRecordStart(std::size_t from, std::size_t to) const {
    // Payload bytes seldom pass as this many headers in a row, each where the one before ends.
    constexpr int kSoundRecords = 8;
    to = std::min(to, size_);
    // Records have no alignment, so each byte offset is a candidate.
    for (std::size_t start = from; start < to; ++start) {
        std::optional<std::size_t> next = start;
        int sound = 0;
        while (sound < kSoundRecords && *next < size_ && (next = SoundRecordEnd(*next))) ++sound;
        // Near the end fewer than eight records suffice if the last one ends exactly at the end of
        // the file. A chain broken by an unsound header leaves next empty.
        if (next && (sound == kSoundRecords || *next == size_)) return start;
    }
    return std::nullopt;
}

CaptureRecord PcapFile::RecordOf(const std::uint8_t* header, std::uint32_t seconds, std::uint32_t fraction,
                                 std::uint32_t caplen) const {
    // Microsecond files are scaled to the nanoseconds a timespec holds: 250000 becomes 250000000.
    const long nanoseconds = nanoseconds_ ? static_cast<long>(fraction) : static_cast<long>(fraction) * 1000L;
    return {{static_cast<time_t>(seconds), nanoseconds}, {header + kRecordHeader, caplen}};
}

// Checks nothing, so an offset that Next has not returned through RecordOffset could read outside
// the mapping.
CaptureRecord PcapFile::RecordAt(std::size_t offset) const {
    const std::uint8_t* header = bytes_ + offset;
    return RecordOf(header, Word(header), Word(header + 4), Word(header + 8));
}

}  // namespace qarvo_pcap
