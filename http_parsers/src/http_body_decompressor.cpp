#include "http_parsers/src/http_body_decompressor.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <utility>

namespace parsers {

namespace {

constexpr int kZlibWindowBits = 15;
constexpr int kRawWindowBits = -15;
constexpr int kGzipWindowBits = 15 + 16;  // gzip wrapper only
constexpr std::size_t kZlibHeaderSize = 2;

// RFC 1950 header: method 8 (deflate), window at most 32 KiB, check bits make a multiple of 31.
bool IsZlibHeader(std::uint8_t cmf, std::uint8_t flg) noexcept {
    return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

std::size_t ClampLimit(unsigned long limit) noexcept {
    constexpr auto kMax = static_cast<unsigned long>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::size_t>(std::min(limit, kMax));
}

}  // namespace

struct HttpBodyDecompressor::Stream {
    Stream() noexcept { zs = z_stream{}; }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() {
        if (initialised) inflateEnd(&zs);
    }

    z_stream zs;  // zlib keeps a pointer back to it: never moved, hence on the heap
    bool initialised = false;
    Type type = Type::Gzip;
    Stage stage = Stage::Header;
    std::array<std::uint8_t, kZlibHeaderSize> header{};
    std::size_t headerSize = 0;
};

std::uint64_t HttpBodyDecompressor::MonotonicNanoseconds() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

HttpBodyDecompressor::HttpBodyDecompressor(unsigned long sizeLimit, utils::LoggerPtr logger, Clock clock)
    : logger_(std::move(logger)), sizeLimit_(ClampLimit(sizeLimit)), clock_(clock) {}

HttpBodyDecompressor::HttpBodyDecompressor(Type type, unsigned long sizeLimit, utils::LoggerPtr logger, Clock clock)
    : HttpBodyDecompressor(sizeLimit, std::move(logger), clock) {
    Init(type);
}

HttpBodyDecompressor::HttpBodyDecompressor(HttpBodyDecompressor&&) noexcept = default;
HttpBodyDecompressor& HttpBodyDecompressor::operator=(HttpBodyDecompressor&&) noexcept = default;
HttpBodyDecompressor::~HttpBodyDecompressor() = default;

void HttpBodyDecompressor::Init(Type type) {
    if (!stream_) stream_ = std::make_unique<Stream>();
    stream_->type = type;
    stream_->headerSize = 0;
    limitReached_ = false;
    elapsed_ = 0;
    written_ = 0;
    if (type == Type::Gzip) {
        stream_->stage = StartInflater(kGzipWindowBits) ? Stage::Inflating : Stage::Failed;
    } else {
        stream_->stage = Stage::Header;  // zlib or raw: decided by the first two bytes
    }
}

bool HttpBodyDecompressor::StartInflater(int windowBits) {
    Stream& s = *stream_;
    const int rc = s.initialised ? inflateReset2(&s.zs, windowBits) : inflateInit2(&s.zs, windowBits);
    if (rc != Z_OK) {
        QARVO_LOG(logger_, 4u, "HTTP body decompression error. {}", "zlib could not start inflating");
        return false;
    }
    s.initialised = true;
    return true;
}

HttpBodyDecompressor::Result HttpBodyDecompressor::Decompress(std::string_view input, std::string& output) {
    if (!stream_) {
        QARVO_LOG(logger_, 4u, "Http body decompressor is not initialized.");
        return Result::Failure;
    }
    if (limitReached_) return Result::Success;
    if (elapsed_ > kTimeBudgetNs) {
        output.clear();
        return Result::Success;
    }
    const std::uint64_t start = clock_();
    const Result result = Inflate(input, output);
    const std::uint64_t end = clock_();
    elapsed_ += end >= start ? end - start : 0;
    if (elapsed_ > kTimeBudgetNs)
        QARVO_LOG(logger_, 3u, "Compression bomb protection applied. Further decompression will be skipped.");
    return result;
}

HttpBodyDecompressor::Result HttpBodyDecompressor::Fail(const char* what) {
    stream_->stage = Stage::Failed;
    QARVO_LOG(logger_, 4u, "HTTP body decompression error. {}", what != nullptr ? what : "corrupt data");
    return Result::Failure;
}

// Collects the first two bytes of a deflate body and starts the inflater they call for. False
// while they are incomplete or when the inflater could not start (result then says which).
bool HttpBodyDecompressor::Start(std::string_view& input, std::string& output, Result& result) {
    Stream& s = *stream_;
    while (s.headerSize < kZlibHeaderSize && !input.empty()) {
        s.header[s.headerSize++] = static_cast<std::uint8_t>(input.front());
        input.remove_prefix(1);
    }
    result = Result::Success;
    if (s.headerSize < kZlibHeaderSize) return false;
    const bool zlib = IsZlibHeader(s.header[0], s.header[1]);
    if (!StartInflater(zlib ? kZlibWindowBits : kRawWindowBits)) {
        s.stage = Stage::Failed;
        result = Result::Failure;
        return false;
    }
    s.stage = Stage::Inflating;
    const std::string_view header(reinterpret_cast<const char*>(s.header.data()), s.header.size());
    result = Inflate(header, output);
    return result == Result::Success;
}

HttpBodyDecompressor::Result HttpBodyDecompressor::Inflate(std::string_view input, std::string& output) {
    Stream& s = *stream_;
    if (s.stage == Stage::Failed) return Result::Failure;
    if (s.stage == Stage::Header) {
        Result result = Result::Success;
        if (!Start(input, output, result)) return result;
    }
    while (!input.empty() && !limitReached_) {
        if (s.stage == Stage::Done) return Result::Success;  // data after a zlib stream is ignored
        if (s.stage == Stage::MemberEnd) {                   // another gzip member follows
            inflateReset(&s.zs);
            s.stage = Stage::Inflating;
        }
        const std::size_t slice = std::min(input.size(), kSliceSize);
        s.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        s.zs.avail_in = static_cast<uInt>(slice);
        if (const Result r = InflateSlice(output); r != Result::Success) return r;
        input.remove_prefix(slice - s.zs.avail_in);
        if (s.zs.avail_in != 0 && s.stage == Stage::Inflating && !limitReached_) break;  // no progress
    }
    s.zs.next_in = nullptr;
    s.zs.avail_in = 0;
    return Result::Success;
}

// Inflates the slice set in the stream into the room left under the limit. Stops at the end of a
// member, when the slice is used up, or when a byte beyond the limit shows.
HttpBodyDecompressor::Result HttpBodyDecompressor::InflateSlice(std::string& output) {
    Stream& s = *stream_;
    // On the stack, uninitialised: zlib writes it before it is read; nothing per flow to allocate.
    std::array<Bytef, kSliceSize> window;
    for (;;) {
        const std::size_t room = sizeLimit_ - written_;
        // With no room left a single byte is asked for: it tells whether the body goes beyond.
        const std::size_t ask = room == 0 ? 1 : std::min(room, kSliceSize);
        s.zs.next_out = window.data();
        s.zs.avail_out = static_cast<uInt>(ask);
        const int rc = inflate(&s.zs, Z_NO_FLUSH);
        const std::size_t produced = ask - s.zs.avail_out;
        if (room == 0 && produced > 0) {
            limitReached_ = true;
            return Result::Success;
        }
        // What was inflated before an error is passed on, never lost.
        output.append(reinterpret_cast<const char*>(window.data()), produced);
        written_ += produced;
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Fail(s.zs.msg);
        if (rc == Z_STREAM_END) {
            s.stage = s.type == Type::Gzip ? Stage::MemberEnd : Stage::Done;
            return Result::Success;
        }
        if (rc == Z_BUF_ERROR || (s.zs.avail_in == 0 && s.zs.avail_out != 0)) return Result::Success;
    }
}

}  // namespace parsers
