// Classic pcap files built byte by byte for the tests, in either byte order.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "pcap_file.h"

namespace qarvo_pcap::testing {

struct PcapBytes {
    bool big_endian = false;
    std::string bytes;

    void Put32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>(big_endian ? v >> (24 - 8 * i) : v >> (8 * i)));
    }
    void Header(std::uint32_t magic = 0xa1b2c3d4) {
        Put32(magic);
        Put32(0x00040002);  // versions: only their bytes matter here
        Put32(0);
        Put32(0);
        Put32(262144);
        Put32(1);
    }
    // A record that says it captured caplen bytes of as many sent.
    void Record(std::uint32_t seconds, std::uint32_t fraction, const std::string& frame, std::uint32_t caplen) {
        Put32(seconds);
        Put32(fraction);
        Put32(caplen);
        Put32(caplen);
        bytes += frame;
    }
    void Record(const std::string& frame) { Record(1, 0, frame, static_cast<std::uint32_t>(frame.size())); }
};

// The bytes as a file of this test, removed with it.
class TempCapture {
public:
    explicit TempCapture(const std::string& name)
        : path_(::testing::TempDir() + name + "_" + std::to_string(::getpid()) + ".pcap") {}
    ~TempCapture() { std::remove(path_.c_str()); }
    TempCapture(const TempCapture&) = delete;
    TempCapture& operator=(const TempCapture&) = delete;

    std::optional<PcapFile> Write(const std::string& bytes) const {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return PcapFile::Open(path_);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace qarvo_pcap::testing
