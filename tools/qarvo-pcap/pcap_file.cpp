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
// How far a cursor walks between releases: few calls, and little of the file kept resident.
constexpr std::size_t kReleaseStep = 32 << 20;

std::uint32_t Swap(std::uint32_t v) { return __builtin_bswap32(v); }

// The whole regular file at fd, mapped read-only; null when it is not one or cannot be mapped.
const std::uint8_t* MapFile(int fd, std::size_t& size) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return nullptr;
    size = static_cast<std::size_t>(info.st_size);
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapping == MAP_FAILED) return nullptr;
    ::madvise(mapping, size, MADV_SEQUENTIAL);
    return static_cast<const std::uint8_t*>(mapping);
}

}  // namespace

std::optional<PcapFile> PcapFile::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::size_t size = 0;
    const std::uint8_t* bytes = MapFile(fd, size);
    ::close(fd);  // the mapping stays
    if (!bytes) return std::nullopt;
    std::uint32_t magic = 0;
    if (size >= kFileHeader) std::memcpy(&magic, bytes, sizeof magic);
    const bool swapped = magic == Swap(kMicroseconds) || magic == Swap(kNanoseconds);
    if (!swapped && magic != kMicroseconds && magic != kNanoseconds) {
        ::munmap(const_cast<std::uint8_t*>(bytes), size);
        return std::nullopt;
    }
    return PcapFile(bytes, size, swapped, (swapped ? Swap(magic) : magic) == kNanoseconds);
}

PcapFile::PcapFile(PcapFile&& other) noexcept
    : bytes_(other.bytes_), size_(other.size_), swapped_(other.swapped_), nanoseconds_(other.nanoseconds_) {
    other.bytes_ = nullptr;
}

PcapFile::~PcapFile() {
    if (bytes_) ::munmap(const_cast<std::uint8_t*>(bytes_), size_);
}

std::uint32_t PcapFile::Word(const std::uint8_t* bytes) const {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return swapped_ ? Swap(value) : value;
}

void PcapFile::Release() const {
    static const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::lock_guard lock(cursors_mutex_);
    std::size_t passed = size_;
    for (const Cursor* cursor : cursors_) passed = std::min(passed, cursor->Offset());
    passed = passed / kPage * kPage;
    if (passed <= released_) return;
    ::madvise(const_cast<std::uint8_t*>(bytes_) + released_, passed - released_, MADV_DONTNEED);
    released_ = passed;
}

PcapFile::Cursor::Cursor(const PcapFile& file) : file_(file), next_release_(kReleaseStep) {
    std::lock_guard lock(file_.cursors_mutex_);
    file_.cursors_.push_back(this);
}

PcapFile::Cursor::~Cursor() {
    std::lock_guard lock(file_.cursors_mutex_);
    std::erase(file_.cursors_, this);
}

bool PcapFile::Cursor::Next(CaptureRecord& record) {
    if (damage_) return false;
    const std::size_t offset = Offset();
    if (offset >= next_release_) {
        file_.Release();
        next_release_ = offset + kReleaseStep;
    }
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
    if (left - kRecordHeader < caplen) {
        damage_ = "truncated dump file; tried to read " + std::to_string(caplen) + " captured bytes, only got " +
                  std::to_string(left - kRecordHeader);
        return false;
    }
    const long nanoseconds = file_.nanoseconds_ ? static_cast<long>(fraction) : static_cast<long>(fraction) * 1000L;
    record.timestamp = {static_cast<time_t>(seconds), nanoseconds};
    record.frame = {header + kRecordHeader, caplen};
    offset_.store(offset + kRecordHeader + caplen, std::memory_order_relaxed);
    return true;
}

}  // namespace qarvo_pcap
