// Pieces of text gathered into large writes to a file descriptor.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace qarvo_pcap {

// The kernel takes a few large writes much faster than many lines of a gathering write, even
// counting the copy into a block. The writes run on a thread of their own, so that gathering the
// next block and the kernel's copy of the last one overlap.
class BlockWriter {
public:
    explicit BlockWriter(int fd);
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;  // owns its blocks and its thread
    BlockWriter& operator=(const BlockWriter&) = delete;

    void Add(const char* data, std::size_t size);
    // Writes what is gathered and waits until all is written.
    void Flush();
    // The errno of the write that failed, or 0: a failed write (a full disk) ends the output, as a
    // failed fwrite would. Told once Flush has returned.
    int Error() const;

    static constexpr std::size_t kBlock = 1 << 20;

private:
    struct Block {
        std::unique_ptr<char[]> bytes{new char[kBlock]};
        std::size_t used = 0;
    };

    void Hand();       // the filled block goes to the writing thread
    void WaitIdle();   // until the writing thread has written all it was given
    void Write();      // the writing thread
    void WriteAll(const char* data, std::size_t size);  // on the writing thread

    const int fd_;
    Block filling_;  // the caller's
    Block handed_;   // the writing thread's while busy_
    const char* large_ = nullptr;  // a piece larger than a block, handed as it is
    std::size_t large_size_ = 0;
    bool busy_ = false;
    bool ended_ = false;
    int error_ = 0;        // told to the caller
    bool failed_ = false;  // the writing thread's own
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;  // last: it starts once the rest is built
};

}  // namespace qarvo_pcap
