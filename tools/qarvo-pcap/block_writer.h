// Pieces of text gathered into large writes to a file descriptor.
#pragma once

#include <cstddef>
#include <memory>

namespace qarvo_pcap {

// The kernel takes a few large writes much faster than many lines of a gathering write, even
// counting the copy into the block.
class BlockWriter {
public:
    explicit BlockWriter(int fd);
    ~BlockWriter() { Flush(); }
    BlockWriter(const BlockWriter&) = delete;  // owns its block
    BlockWriter& operator=(const BlockWriter&) = delete;

    void Add(const char* data, std::size_t size);
    void Flush();
    // The errno of the write that failed, or 0: a failed write (a full disk) ends the output, as a
    // failed fwrite would.
    int Error() const { return error_; }

    static constexpr std::size_t kBlock = 1 << 20;

private:
    void WriteAll(const char* data, std::size_t size);

    const int fd_;
    std::unique_ptr<char[]> block_;
    std::size_t used_ = 0;
    int error_ = 0;
};

}  // namespace qarvo_pcap
