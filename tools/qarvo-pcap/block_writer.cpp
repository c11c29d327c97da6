#include "block_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qarvo_pcap {

BlockWriter::BlockWriter(int fd) : fd_(fd), block_(new char[kBlock]) {}

void BlockWriter::Add(const char* data, std::size_t size) {
    if (size > kBlock - used_) Flush();
    if (size >= kBlock) {
        WriteAll(data, size);
        return;
    }
    std::memcpy(block_.get() + used_, data, size);
    used_ += size;
}

void BlockWriter::Flush() {
    WriteAll(block_.get(), used_);
    used_ = 0;
}

void BlockWriter::WriteAll(const char* data, std::size_t size) {
    while (size > 0 && error_ == 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            if (errno != EINTR) error_ = errno;
            continue;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace qarvo_pcap
