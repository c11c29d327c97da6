/*
 * Gathers small pieces in one block while a second thread writes the previous one, so the caller
 * waits only when both blocks are taken. The mutex guards the handover state: busy_ gives handed_
 * or large_ to the writing thread until that thread clears it. The caller's methods are for one
 * thread, since filling_ is touched outside the lock.
 */
#include "block_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace qarvo_pcap {

BlockWriter::BlockWriter(int fd) : fd_(fd), thread_([this] { Write(); }) {}

BlockWriter::~BlockWriter() {
    // Flushed before ended_ is set, so the thread finds nothing to write when told to end and join
    // cannot leave text behind.
    Flush();
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BlockWriter::Add(const char* data, std::size_t size) {
    if (size > kBlock - filling_.used) Hand();
    if (size >= kBlock) {  // as it is, after what came before; the caller's bytes are not kept
        WaitIdle();
        {
            std::lock_guard lock(mutex_);
            large_ = data;
            large_size_ = size;
            busy_ = true;
        }
        changed_.notify_all();
        WaitIdle();
        return;
    }
    std::memcpy(filling_.bytes.get() + filling_.used, data, size);
    filling_.used += size;
}

void BlockWriter::Flush() {
    Hand();
    WaitIdle();
}

int BlockWriter::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void BlockWriter::Hand() {
    if (filling_.used == 0) return;
    // Only the caller sets busy_, so it stays false between this wait and the lock below.
    WaitIdle();
    std::lock_guard lock(mutex_);
    std::swap(filling_, handed_);
    busy_ = true;
    changed_.notify_all();
    filling_.used = 0;
}

void BlockWriter::WaitIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
}

void BlockWriter::Write() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return busy_ || ended_; });
        if (!busy_) return;
        // A set large_ goes first; Add has already waited for the gathered block, so order is
        // kept.
        const char* data = large_ ? large_ : handed_.bytes.get();
        const std::size_t size = large_ ? large_size_ : handed_.used;
        lock.unlock();
        WriteAll(data, size);
        lock.lock();
        large_ = nullptr;
        handed_.used = 0;
        busy_ = false;
        changed_.notify_all();
    }
}

void BlockWriter::WriteAll(const char* data, std::size_t size) {
    while (size > 0 && !failed_) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            std::lock_guard lock(mutex_);
            error_ = errno;
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace qarvo_pcap
