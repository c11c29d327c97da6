// A classic pcap file read in place: the file is mapped once, read-only, and every reader walks
// the records where they lie, so several threads can walk one capture at once and no frame is
// copied. The part every reader is done with is let go of (ReleaseBefore), so the mapping does not
// keep the whole capture resident.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>

namespace qarvo_pcap {

struct CaptureRecord {
    timespec timestamp;
    std::span<const std::uint8_t> frame;  // the captured bytes, valid while the file is open
};

class PcapFile {
public:
    // The capture at path when it is a classic pcap file in a regular file that can be mapped;
    // nothing otherwise (pcapng, pipes and anything unusual go through libpcap instead). The
    // records are those of the file's size at this call.
    static std::optional<PcapFile> Open(const std::string& path);

    PcapFile(PcapFile&& other) noexcept;
    PcapFile& operator=(PcapFile&&) = delete;
    PcapFile(const PcapFile&) = delete;
    ~PcapFile();

    // One walk over the records, from the first. Cursors may walk at once on several threads.
    class Cursor {
    public:
        // A walk from the record at offset, which must be a record's start for the records to be
        // the file's.
        explicit Cursor(const PcapFile& file, std::size_t offset = kFileHeader) : file_(file), offset_(offset) {}

        // The next record; false at the end of the file or at a damaged record (then Damage() says why).
        bool Next(CaptureRecord& record);
        const std::optional<std::string>& Damage() const { return damage_; }
        std::size_t Offset() const { return offset_; }  // of the next record in the file
        std::size_t RecordOffset() const { return record_; }  // of the record Next() gave last

    private:
        const PcapFile& file_;
        std::size_t offset_ = kFileHeader;
        std::size_t record_ = 0;
        std::optional<std::string> damage_;
    };

    std::size_t Size() const { return size_; }
    std::size_t FirstRecord() const { return kFileHeader; }

    // The first offset in [from, to) where a run of records that look sound begins: likely, not
    // surely, the start of a record, for a walk that starts in the middle of the file and is
    // checked later against the walk before it. Nothing when no such offset is found. Sound is
    // stricter than what a walk takes (fractions of a second under one second, no more captured
    // than sent): in a file whose records are odd that way every guess misses, and the walks
    // come one after another, as a single one would.
    std::optional<std::size_t> GuessRecordStart(std::size_t from, std::size_t to) const;

    // The record at offset, which a cursor has given (its bounds were checked then).
    CaptureRecord RecordAt(std::size_t offset) const;
    // Asks for the memory of the few cache lines from offset early, for a read soon after.
    void Prefetch(std::size_t offset) const;

    // Lets go of the mapped pages before offset: records there stay readable (they are read from
    // the file again), but no longer count as the process's memory. Called by one thread at a time.
    void ReleaseBefore(std::size_t offset) const;


private:
    static constexpr std::size_t kFileHeader = 24;
    static constexpr std::size_t kRecordHeader = 16;

    PcapFile(const std::uint8_t* bytes, std::size_t size, bool swapped, bool nanoseconds)
        : bytes_(bytes), size_(size), swapped_(swapped), nanoseconds_(nanoseconds) {}
    std::uint32_t Word(const std::uint8_t* bytes) const;
    // The offset just after a sound-looking record header and frame at offset; nothing otherwise.
    std::optional<std::size_t> SoundRecordEnd(std::size_t offset) const;
    CaptureRecord RecordOf(const std::uint8_t* header, std::uint32_t seconds, std::uint32_t fraction,
                           std::uint32_t caplen) const;

    const std::uint8_t* bytes_;  // the mapping, null once moved from
    std::size_t size_;
    bool swapped_;
    bool nanoseconds_;
    mutable std::size_t released_ = 0;  // the mapping's pages before it are let go of
};

}  // namespace qarvo_pcap
