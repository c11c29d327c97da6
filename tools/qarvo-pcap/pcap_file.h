// A classic pcap file read without libpcap's per-record copy: every reader walks the records in
// a large buffer of its own, so several threads can walk one capture at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qarvo_pcap {

struct CaptureRecord {
    timespec timestamp;
    std::span<const std::uint8_t> frame;  // the captured bytes, valid until the next record is read
};

class PcapFile {
public:
    // The capture at path when it is a classic pcap file; nothing otherwise (pcapng and
    // anything unusual go through libpcap instead).
    static std::optional<PcapFile> Open(const std::string& path);

    PcapFile(PcapFile&& other) noexcept;
    PcapFile& operator=(PcapFile&&) = delete;
    PcapFile(const PcapFile&) = delete;
    ~PcapFile();

    // One walk over the records, from the first.
    class Cursor {
    public:
        explicit Cursor(const PcapFile& file);
        // The next record; false at the end of the file or at a damaged record (then Damage() says why).
        bool Next(CaptureRecord& record);
        const std::optional<std::string>& Damage() const { return damage_; }

    private:
        bool Fill(std::size_t needed);  // makes `needed` bytes available from begin_

        const PcapFile& file_;
        std::vector<std::uint8_t> buffer_;
        std::size_t begin_ = 0;
        std::size_t end_ = 0;
        std::uint64_t file_offset_;  // of buffer_[end_]
        bool at_end_ = false;
        std::optional<std::string> damage_;
    };

private:
    static constexpr std::size_t kFileHeader = 24;
    static constexpr std::size_t kRecordHeader = 16;

    PcapFile(int fd, bool swapped, bool nanoseconds) : fd_(fd), swapped_(swapped), nanoseconds_(nanoseconds) {}
    std::uint32_t Word(const std::uint8_t* bytes) const;

    int fd_;
    bool swapped_;
    bool nanoseconds_;
};

}  // namespace qarvo_pcap
