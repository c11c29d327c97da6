#pragma once

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http_parsers/src/http_parser.h"
#include "foundation/logger.h"

namespace parsers {

// Inflates one gzip or deflate coded body chunk by chunk, with a cap on the inflated bytes and on
// the time spent per body. Input is fed in slices and output produced into bounded room, so a
// small bomb stops as soon as the cap is reached.
class PARSERS_EXPORT HttpBodyDecompressor {
public:
    enum class Type : std::uint8_t {
        Deflate = 0,  // a zlib stream; raw deflate data without the zlib header is accepted too
        Gzip = 1,     // one or more gzip members
    };
    enum class Result : std::uint8_t { Success = 0, Failure = 1 };

    // Monotonic nanoseconds; replaceable so that the time budget can be tested.
    using Clock = std::uint64_t (*)();
    static std::uint64_t MonotonicNanoseconds() noexcept;

    static constexpr std::uint64_t kTimeBudgetNs = 99'999'999;  // 100 ms per body
    static constexpr std::size_t kSliceSize = 4096;             // input and output per inflate step

    HttpBodyDecompressor(unsigned long sizeLimit, utils::LoggerPtr logger, Clock clock = &MonotonicNanoseconds);
    HttpBodyDecompressor(Type type, unsigned long sizeLimit, utils::LoggerPtr logger,
                         Clock clock = &MonotonicNanoseconds);
    HttpBodyDecompressor(const HttpBodyDecompressor&) = delete;
    HttpBodyDecompressor& operator=(const HttpBodyDecompressor&) = delete;
    HttpBodyDecompressor(HttpBodyDecompressor&&) noexcept;
    HttpBodyDecompressor& operator=(HttpBodyDecompressor&&) noexcept;
    ~HttpBodyDecompressor();

    // Starts a new body: fresh size limit and time budget.
    void Init(Type type);
    // Appends what this chunk inflates to, at most up to the size limit, to output. Success with
    // no output once the limit or the budget is spent; Failure for corrupt data or without Init.
    Result Decompress(std::string_view input, std::string& output);

    bool LimitReached() const noexcept { return limitReached_; }
    std::uint64_t Elapsed() const noexcept { return elapsed_; }

private:
    enum class Stage : std::uint8_t { Header, Inflating, MemberEnd, Done, Failed };
    struct Stream;

    Result Inflate(std::string_view input, std::string& output);
    bool Start(std::string_view& input, std::string& output, Result& result);
    bool StartInflater(int windowBits);
    Result Fail(const char* what);
    Result InflateSlice(std::string& output);

    utils::LoggerPtr logger_;
    std::unique_ptr<Stream> stream_;
    std::size_t sizeLimit_;
    bool limitReached_ = false;
    std::uint64_t elapsed_ = 0;
    Clock clock_;
    std::size_t written_ = 0;
};

}  // namespace parsers
