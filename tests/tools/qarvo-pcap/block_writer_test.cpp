/*
 * Drives BlockWriter through real descriptors: a temporary file that is read back once the writer
 * is destroyed, and the Linux device /dev/full, where writes fail with ENOSPC. The writer buffers,
 * so output and errors may show up later than the Add that caused them.
 */
#include "block_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace qarvo_pcap {
namespace {

std::string ReadAll(int fd) {
    std::string text;
    char buffer[65536];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Pieces smaller than a block, filling one exactly, crossing into the next and larger than a
// block arrive whole and in order.
TEST(BlockWriterTest, WritesEveryPieceInOrder) {
    char path[] = "/tmp/block_writer_testXXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    std::string expected;
    {
        BlockWriter writer(fd);
        // The first three pieces add up to exactly kBlock (1 + 170 + kBlock - 171). The 5 then
        // makes the following kBlock piece straddle a boundary, and the 0 adds nothing.
        const std::size_t sizes[] = {1, 170, BlockWriter::kBlock - 171, 5, BlockWriter::kBlock, 3,
                                     2 * BlockWriter::kBlock + 7, 0, 99};
        char letter = 'a';
        for (const std::size_t size : sizes) {
            const std::string piece(size, letter++);
            writer.Add(piece.data(), piece.size());
            expected += piece;
        }
        EXPECT_EQ(writer.Error(), 0);
    }  // the rest is written as it goes
    EXPECT_EQ(ReadAll(fd), expected);
    ::close(fd);
}

TEST(BlockWriterTest, AFailedWriteIsKeptAndEndsTheOutput) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    BlockWriter writer(fd);
    writer.Add("flow line\n", 10);
    EXPECT_EQ(writer.Error(), 0) << "nothing written yet";
    writer.Flush();
    EXPECT_EQ(writer.Error(), ENOSPC);
    // One byte more than a block cannot just wait in the buffer, so this Add meets the stored
    // error.
    const std::string large(BlockWriter::kBlock + 1, 'x');
    writer.Add(large.data(), large.size());
    EXPECT_EQ(writer.Error(), ENOSPC);
    ::close(fd);
}

}  // namespace
}  // namespace qarvo_pcap
