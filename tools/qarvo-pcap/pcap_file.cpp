#include "pcap_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qarvo_pcap {
namespace {

constexpr std::uint32_t kMicroseconds = 0xa1b2c3d4;
constexpr std::uint32_t kNanoseconds = 0xa1b23c4d;
// libpcap refuses larger records as corrupt too.
constexpr std::uint32_t kMaxRecord = 256 * 1024;
constexpr std::size_t kBufferSize = 1 << 20;

std::uint32_t Swap(std::uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

std::optional<PcapFile> PcapFile::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::uint8_t header[kFileHeader];
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        ::close(fd);
        return std::nullopt;
    }
    std::uint32_t magic = 0;
    std::memcpy(&magic, header, sizeof magic);
    const bool swapped = magic == Swap(kMicroseconds) || magic == Swap(kNanoseconds);
    if (!swapped && magic != kMicroseconds && magic != kNanoseconds) {
        ::close(fd);
        return std::nullopt;
    }
    PcapFile file(fd, swapped, (swapped ? Swap(magic) : magic) == kNanoseconds);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

PcapFile::PcapFile(PcapFile&& other) noexcept
    : fd_(other.fd_), swapped_(other.swapped_), nanoseconds_(other.nanoseconds_) {
    other.fd_ = -1;
}

PcapFile::~PcapFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint32_t PcapFile::Word(const std::uint8_t* bytes) const {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return swapped_ ? Swap(value) : value;
}

PcapFile::Cursor::Cursor(const PcapFile& file) : file_(file), buffer_(kBufferSize), file_offset_(kFileHeader) {}

bool PcapFile::Cursor::Fill(std::size_t needed) {
    while (end_ - begin_ < needed) {
        if (at_end_) return false;
        if (begin_ > 0) {  // keep the unread tail, at the front
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (buffer_.size() - end_ < needed) buffer_.resize(std::max(buffer_.size() * 2, needed));
        const ssize_t got = ::pread(file_.fd_, buffer_.data() + end_, buffer_.size() - end_,
                                    static_cast<off_t>(file_offset_));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            at_end_ = true;
            continue;
        }
        end_ += static_cast<std::size_t>(got);
        file_offset_ += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool PcapFile::Cursor::Next(CaptureRecord& record) {
    if (damage_) return false;
    if (!Fill(kRecordHeader)) {
        if (end_ != begin_) damage_ = "truncated dump file; the last record header is cut short";
        return false;
    }
    const std::uint8_t* header = buffer_.data() + begin_;
    const std::uint32_t seconds = file_.Word(header);
    const std::uint32_t fraction = file_.Word(header + 4);
    const std::uint32_t caplen = file_.Word(header + 8);
    if (caplen > kMaxRecord) {
        damage_ = "invalid packet capture length " + std::to_string(caplen);
        return false;
    }
    if (!Fill(kRecordHeader + caplen)) {
        damage_ = "truncated dump file; tried to read " + std::to_string(caplen) + " captured bytes, only got " +
                  std::to_string(end_ - begin_ - kRecordHeader);
        return false;
    }
    const long nanoseconds = file_.nanoseconds_ ? static_cast<long>(fraction) : static_cast<long>(fraction) * 1000L;
    record.timestamp = {static_cast<time_t>(seconds), nanoseconds};
    record.frame = {buffer_.data() + begin_ + kRecordHeader, caplen};
    begin_ += kRecordHeader + caplen;
    return true;
}

}  // namespace qarvo_pcap
