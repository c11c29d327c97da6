/*
 * Parses an HTTP/2 connection piece by piece, with one frame state machine per direction, and
 * reports frames, settings, header blocks and bodies as events. Http2Parser hands a chunk to its
 * direction's parser, which loops over small steps: frame header, dispatch by type, payload,
 * padding, completion; a frame may be split anywhere between chunks. Both directions share
 * Http2StreamStateInfo: open streams, live decompressors, finished transactions and the byte count
 * of saved texts. A header block's content coding is noted on its stream, and later DATA frames
 * are inflated by it. ReleaseTransactions must follow finished streams, or the saved texts reach
 * their budget and the parse fails.
 */
#include "http_parsers/src/http2_frame_parser.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/byte_reader.h"
#include "http_parsers/src/ascii_case.h"

namespace parsers {

namespace {

constexpr std::string_view kClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t kFrameHeaderSize = 9;
constexpr std::size_t kSettingSize = 6;
constexpr std::uint32_t kStreamIdMask = 0x7fffffff;
constexpr std::uint16_t kSettingsHeaderTableSize = 1;

constexpr const char* kTooManyStreams = "HTTP/2.0 parser failed. Too many open streams.";

// A flag bit has a meaning only together with the frame type: 0x1 is END_STREAM on DATA and
// HEADERS but ACK on SETTINGS and PING. Test a flag only where the type is known.
constexpr std::uint8_t kEndStream = 0x1;
constexpr std::uint8_t kEndHeaders = 0x4;
constexpr std::uint8_t kPadded = 0x8;
constexpr std::uint8_t kPriority = 0x20;

enum FrameType : std::uint8_t {
    kData = 0,
    kHeaders = 1,
    kPriorityFrame = 2,
    kRstStream = 3,
    kSettings = 4,
    kPushPromise = 5,
    kPing = 6,
    kGoaway = 7,
    kWindowUpdate = 8,
    kContinuation = 9,
};

// What a holder keeps for each transaction beside its texts (buffer slots, a deque node).
constexpr std::size_t kSavedRecordCost = 1536;
// At 1536 bytes a record, 128 KiB holds the records of 85 unreleased streams (130560 bytes) and
// leaves 512 bytes for their texts.
constexpr std::size_t kMinSavedBudget = 128 * 1024;
// The HPACK inflaters of both directions together: two default tables full of small fields and
// a cut field of the size limit take a fraction of it; a peer that raises its table past what
// fits fails the parse.
constexpr std::size_t kMinInflaterBudget = 96 * 1024;

// The value is compared as a whole, so a list such as "gzip, br" counts as Identity and its body
// reaches the event as it came.
Http2BodyCoding CodingOf(std::string_view contentEncoding) noexcept {
    if (EqualsNoCase(contentEncoding, "deflate") || EqualsNoCase(contentEncoding, "x-deflate"))
        return Http2BodyCoding::Deflate;
    if (EqualsNoCase(contentEncoding, "gzip") || EqualsNoCase(contentEncoding, "x-gzip"))
        return Http2BodyCoding::Gzip;
    return Http2BodyCoding::Identity;
}

// Returns a reference, because ApplyDecompressor and CreateBodyDecompressor write the coding back
// through it. The two sides of a stream have separate codings.
template <net::Direction Direction>
Http2BodyCoding& CodingOf(Http2StreamState& stream) noexcept {
    return Direction == net::Direction::Request ? stream.requestCoding : stream.responseCoding;
}

// Counts what a connection saves per stream, so that the texts of streams nobody released
// stay bounded.
class CountingAllocator final : public IHttpBufferAllocator {
public:
    CountingAllocator(IHttpBufferAllocator& inner, Http2StreamStateInfo& streams) noexcept
        : inner_(inner), streams_(streams) {}

    // Adds the text to its stream's entry and to the total by the same amount, so savedTotal stays
    // the sum of the entries. The first text of a stream also pays for the record: two texts of
    // 100 bytes cost 1636 and then 100.
    std::string_view SaveString(std::string&& text, HttpTransactionId id) override {
        auto [entry, added] = streams_.savedBytes.try_emplace(id, 0);
        // The size is taken before the text is moved on to the inner allocator.
        const std::size_t cost = text.size() + (added ? kSavedRecordCost : 0);
        entry->second += cost;
        streams_.savedTotal += cost;
        return inner_.SaveString(std::move(text), id);
    }
    net::Data SaveTemporaryBuffer(std::vector<std::uint8_t>&& buffer) override {
        return inner_.SaveTemporaryBuffer(std::move(buffer));
    }
    std::string_view SaveTemporaryString(std::string&& text) override {
        return inner_.SaveTemporaryString(std::move(text));
    }

private:
    IHttpBufferAllocator& inner_;
    Http2StreamStateInfo& streams_;
};

// Binary search for the first record whose id is not below the given one. It relies on the vector
// being sorted by id, and the result is also the place where a missing record has to be inserted.
auto StreamAt(std::vector<Http2StreamState>& streams, std::uint32_t id) {
    return std::lower_bound(streams.begin(), streams.end(), id,
                            [](const Http2StreamState& s, std::uint32_t key) { return s.streamId < key; });
}

Http2HeaderTexts TextsOf(const HttpLimitsConfig& limits) noexcept {
    return {limits.headerBlockEvents, limits.cookieEvents};
}

}  // namespace

// Finds or creates the record of a stream; null means that the bound on open streams is reached.
// The pointer goes into the vector or to the shared finished_ record, so it must not be kept
// across another call of Stream or Settle.
Http2StreamState* Http2StreamStateInfo::Stream(std::uint32_t id) {
    const auto at = StreamAt(streams, id);
    if (at != streams.end() && at->streamId == id) return &*at;
    if (FinishedEarlier(id)) {
        // A late frame on a finished stream gets a stand-by record with both sides done. It is
        // overwritten at the next such call, so what callers write to it is lost and the stream
        // does not take up a place again.
        finished_ = {id, true, true};
        return &finished_;
    }
    // Checked after both lookups: frames of streams already open or finished still go through when
    // the table is full.
    if (streams.size() >= kMaxOpenStreams) return nullptr;
    return &*streams.insert(at, Http2StreamState{id});
}

Http2StreamState* Http2StreamStateInfo::Find(std::uint32_t id) noexcept {
    const auto at = StreamAt(streams, id);
    return at != streams.end() && at->streamId == id ? &*at : nullptr;
}

// Drops a stream once both of its sides are done; with one side open, or for an id that has no
// record, nothing happens. Pointers and references to the stream's record are invalid afterwards.
void Http2StreamStateInfo::Settle(std::uint32_t id) {
    const Http2StreamState* stream = Find(id);
    if (stream == nullptr || !stream->requestDone || !stream->responseDone) return;
    streams.erase(streams.begin() + (stream - streams.data()));
    // Clients open odd ids and servers even ones, so the two are tracked apart. Settling stream 7
    // puts 8 into finishedBelow[1]; settling 5 after it leaves the 8, because the mark must not
    // move back.
    finishedBelow[id & 1] = std::max(finishedBelow[id & 1], id + 1);
    EraseDecompressors(id);
}

void Http2StreamStateInfo::EraseDecompressor(std::uint32_t id, net::Direction direction) {
    std::erase_if(decompressors,
                  [&](const Http2LiveDecompressor& d) { return d.streamId == id && d.direction == direction; });
}

void Http2StreamStateInfo::EraseDecompressors(std::uint32_t id) {
    std::erase_if(decompressors, [&](const Http2LiveDecompressor& d) { return d.streamId == id; });
}

// A linear scan is enough, since ApplyDecompressor keeps the list within kMaxDecompressors. The
// decompressor stays owned by the list, and the returned pointer is valid until its entry is
// erased.
HttpBodyDecompressor* Http2StreamStateInfo::FindDecompressor(std::uint32_t id, net::Direction direction) {
    for (Http2LiveDecompressor& d : decompressors)
        if (d.streamId == id && d.direction == direction) return d.decompressor.get();
    return nullptr;
}

template <net::Direction Direction>
Http2FrameParser<Direction>::Http2FrameParser(std::size_t fieldSizeLimit, std::size_t bodySizeLimit,
                                              utils::LoggerPtr logger, BodyInflation inflation, Http2HeaderTexts texts,
                                              Http2InflaterMemory* inflaterMemory)
    : logger_(logger),
      decoder_(fieldSizeLimit, std::move(logger), texts, inflaterMemory),
      state_(Direction == net::Direction::Request ? State::ClientPreface : State::FrameHeader),
      bodySizeLimit_(bodySizeLimit),
      inflation_(inflation) {}

// Runs steps until the chunk is used up or the parse fails. A step either consumes bytes or moves
// the state on, so a frame cut by the end of the chunk resumes from state_, bufferFill_,
// remaining_ and skip_ at the next call.
template <net::Direction Direction>
ParserError Http2FrameParser<Direction>::ProcessData(net::Data data, IHttpBufferAllocator& allocator,
                                                     IHttpParserEvent& event, Http2StreamStateInfo& streams,
                                                     std::optional<unsigned>& tableCapacity) {
    // Reset before the check for Failed, so a chunk offered after a failure leaves the count at
    // zero.
    consumed_ = 0;
    if (state_ == State::Failed) return ParserError::Failed;
    // A frame continued from the last chunk is announced again at offset 0. A cut frame header
    // waits until its stream id is known, and skipped bytes are not announced.
    if (state_ != State::FrameHeader && state_ != State::SkipPayload) StartEvent(event, 0);
    Step step{data, allocator, event, streams, tableCapacity};
    while (consumed_ < data.size()) {
        step.rest = data.subspan(consumed_);
        RunStep(step);
        // Completed in the same round, because a frame without payload has no further byte to wait
        // for: a SETTINGS ACK may be the last thing in the chunk.
        if (state_ == State::FrameComplete) CompleteFrame(step);
        if (state_ == State::Failed) return ParserError::Failed;
        // The total is shared by both directions, so texts saved by one count against the other as
        // well. Checking after each step limits how far a single chunk can go past the budget.
        if (streams.savedTotal > streams.savedBudget) {
            FailWith("HTTP/2.0 parser failed. Header texts of unreleased streams exceed the limit.");
            return ParserError::Failed;
        }
    }
    if (consumed_ > data.size()) {
        FailWith("Unexpected HTTP/2.0 parser error.");
        return ParserError::Failed;
    }
    return ParserError::Success;
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::RunStep(Step& step) {
    switch (state_) {
        case State::ClientPreface: return ProcessClientPreface(step);
        case State::FrameHeader: return ProcessFrameHeader(step);
        case State::DataFrame: return ProcessDataFrame(step);
        case State::HeadersFrame:
        case State::PushPromiseFrame: return ProcessHeadersFrame(step);
        case State::PriorityFrame: return ProcessPriorityFrame(step);
        case State::RstStreamFrame:
        case State::GoawayFrame: return ProcessFrameWithErrorCode(step);
        case State::SettingsFrame: return ProcessSettingsFrame(step);
        case State::WindowUpdateFrame: return ProcessWindowUpdateFrame(step);
        case State::FieldBlockFragment: return ProcessFieldBlockFragment(step);
        case State::SkipPayload: return ProcessPadding(step);
        case State::FrameComplete:
        case State::Failed: return;
    }
}

// Failed is final: ProcessData refuses further chunks. Code that fails has to return without
// setting state_ again, or the failure would be lost.
template <net::Direction Direction>
void Http2FrameParser<Direction>::Fail() {
    state_ = State::Failed;
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::FailWith(const char* message) {
    QARVO_LOG(logger_, 4u, "{}", message);
    Fail();
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::StartEvent(IHttpParserEvent& event, std::size_t offset) {
    if constexpr (Direction == net::Direction::Request)
        event.OnHttpRequestStartEvent(streamId_, offset);
    else
        event.OnHttpResponseStartEvent(streamId_, offset);
}

// Fills the buffer up to a total of target bytes, not by target more, and returns true once that
// level is reached. After the 9 header bytes, a target of 14 reads 5 more. With too little data it
// keeps what came and returns false, and the caller tries again with the next chunk.
template <net::Direction Direction>
bool Http2FrameParser<Direction>::ReadBuffer(net::Data data, std::size_t target) {
    if (bufferFill_ > target || target > Buffer::BufferSize) {
        FailWith("HTTP2 frame parser buffer was not cleaned after usage.");
        return false;
    }
    const std::size_t taken = std::min(data.size(), target - bufferFill_);
    std::copy_n(data.begin(), taken, buffer_.bytes.begin() + static_cast<std::ptrdiff_t>(bufferFill_));
    bufferFill_ += taken;
    consumed_ += taken;
    return bufferFill_ == target;
}

// Reads four bytes in network order from the collected fixed part; the caller must have filled the
// buffer past them.
template <net::Direction Direction>
std::uint32_t Http2FrameParser<Direction>::FixedU32(std::size_t at) const noexcept {
    qarvo3::dissect_utils::ByteReader reader(std::span<const std::uint8_t>(buffer_.bytes).subspan(at));
    std::uint32_t value = 0;
    reader.ReadU32Be(value);
    return value;
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::ProcessClientPreface(Step& step) {
    if (!ReadBuffer(step.rest, kClientPreface.size())) return;
    const std::string_view got(reinterpret_cast<const char*>(buffer_.bytes.data()), kClientPreface.size());
    if (got != kClientPreface) return FailWith("HTTP/2.0 parser failed. Wrong client preface.");
    prefaceSeen_ = true;
    streamId_ = ControlStreamId;
    // The preface ends through CompleteFrame like a frame. DATA without flags is the type that
    // finishes no stream and ends no header block there.
    frameType_ = kData;
    frameFlags_ = 0;
    state_ = State::FrameComplete;
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::ProcessFrameHeader(Step& step) {
    // Only the first byte of a header clears the last frame's fields. When a header is resumed,
    // the bytes already collected must stay.
    if (bufferFill_ == 0) {
        buffer_ = Buffer{};
        remaining_ = bufferTarget_ = skip_ = 0;
        streamId_ = 0;
        frameType_ = frameFlags_ = 0;
    }
    const std::size_t before = consumed_;
    // Offset reported for the frame: where its header begins in this chunk, or 0 if the header
    // began in an earlier one. With 4 header bytes in the last chunk and 5 in this one, it is 0.
    const bool headerHere = bufferFill_ == 0;
    if (!ReadBuffer(step.rest, kFrameHeaderSize)) return;
    qarvo3::dissect_utils::ByteReader reader(std::span<const std::uint8_t>(buffer_.bytes).first(kFrameHeaderSize));
    std::uint32_t length = 0;
    std::uint32_t stream = 0;
    reader.ReadU24Be(length);
    reader.ReadU8(frameType_);
    reader.ReadU8(frameFlags_);
    reader.ReadU32Be(stream);
    remaining_ = length;
    // The top bit is reserved and not part of the id: 0x80000001 names stream 1.
    streamId_ = stream & kStreamIdMask;
    // Counts from the frame's start. The Start functions add the fixed fields of their type to it,
    // so these land in the buffer right behind the header.
    bufferTarget_ = kFrameHeaderSize;
    StartEvent(step.event, headerHere ? before : 0);
    step.event.OnHttp2FrameTypeEvent(frameType_);
    if (!CheckOpenBlock()) return;
    DispatchFrame(step);
}

// While a header block is open only its CONTINUATION frames may follow, and a CONTINUATION
// frame only continues an open block.
template <net::Direction Direction>
bool Http2FrameParser<Direction>::CheckOpenBlock() {
    if (openBlock_ && (frameType_ != kContinuation || streamId_ != *openBlock_)) {
        FailWith("HTTP/2.0 parser failed. Header block interrupted by another frame.");
        return false;
    }
    if (!openBlock_ && frameType_ == kContinuation) {
        FailWith("HTTP/2.0 parser failed. CONTINUATION frame without a header block.");
        return false;
    }
    return true;
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::DispatchFrame(Step&) {
    switch (frameType_) {
        case kData: return StartProcessDataFrame();
        case kHeaders: return StartProcessHeadersFrame();
        case kPriorityFrame:
            return StartFixedFrame(5, State::PriorityFrame, "HTTP/2.0 parser failed. Wrong PRIORITY frame.");
        case kRstStream:
            return StartFixedFrame(4, State::RstStreamFrame, "HTTP/2.0 parser failed. Wrong RST_STREAM frame.");
        case kSettings: return StartProcessSettingsFrame();
        case kPushPromise: return StartProcessPushPromiseFrame();
        case kPing: return StartSkip(remaining_);
        case kGoaway: return StartProcessGoawayFrame();
        case kWindowUpdate:
            return StartFixedFrame(4, State::WindowUpdateFrame, "HTTP/2.0 parser failed. Wrong WINDOW_UPDATE frame.");
        case kContinuation:
            // The block is closed here, before its last fragment is decoded; the check for foreign
            // frames has already passed for this one, and the next header may be of another type.
            if (Flag(kEndHeaders)) openBlock_.reset();
            state_ = remaining_ > 0 ? State::FieldBlockFragment : State::FrameComplete;
            return;
        default:
            QARVO_LOG(logger_, 3u, "Unable to parse data: unknown HTTP2 frame type {}.", unsigned{frameType_});
            // HTTP/2 requires unknown frame types to be ignored, so the payload is passed over.
            // Inside an open header block such a frame has already failed.
            return StartSkip(remaining_);
    }
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::StartProcessDataFrame() {
    if (Flag(kPadded)) {
        if (remaining_ < 1) return Fail();
        bufferTarget_ += 1;
        remaining_ -= 1;
        // Set even when remaining_ is now 0: the pad length byte itself is still to be read.
        state_ = State::DataFrame;
        return;
    }
    state_ = remaining_ > 0 ? State::DataFrame : State::FrameComplete;
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::StartProcessHeadersFrame() {
    // The fixed part is an optional pad length byte, then an optional 5 bytes of stream dependency
    // and weight. With both flags bufferTarget_ becomes 15, and remaining_ counts the header
    // fragment plus the padding until the pad length is known.
    const std::size_t fixed = (Flag(kPriority) ? 5 : 0) + (Flag(kPadded) ? 1 : 0);
    if (remaining_ < fixed) return FailWith("HTTP/2.0 parser failed. Wrong HEADERS frame.");
    bufferTarget_ += fixed;
    remaining_ -= fixed;
    promiseBlock_ = false;
    if (!Flag(kEndHeaders)) openBlock_ = streamId_;
    state_ = fixed > 0 || remaining_ > 0 ? State::HeadersFrame : State::FrameComplete;
}

// For types whose payload has one exact size. The whole payload goes into the buffer, so
// remaining_ drops to 0.
template <net::Direction Direction>
void Http2FrameParser<Direction>::StartFixedFrame(std::size_t size, State next, const char* message) {
    if (remaining_ != size) return FailWith(message);
    bufferTarget_ += size;
    remaining_ = 0;
    state_ = next;
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::StartProcessSettingsFrame() {
    if (remaining_ % kSettingSize != 0) return FailWith("HTTP/2.0 parser failed. Wrong SETTINGS frame.");
    // Settings are collected one at a time from the start of the buffer, over the frame header,
    // which has been parsed by now. bufferTarget_ plays no part in them.
    bufferFill_ = 0;
    state_ = remaining_ > 0 ? State::SettingsFrame : State::FrameComplete;
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::StartProcessPushPromiseFrame() {
    const std::size_t fixed = 4 + (Flag(kPadded) ? 1 : 0);
    if (remaining_ < fixed) return FailWith("HTTP/2.0 parser failed. Wrong PUSH_PROMISE frame.");
    bufferTarget_ += fixed;
    remaining_ -= fixed;
    // Stays set through the CONTINUATION frames of this block, until the next HEADERS frame clears
    // it.
    promiseBlock_ = true;
    if (!Flag(kEndHeaders)) openBlock_ = streamId_;
    state_ = State::PushPromiseFrame;
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::StartProcessGoawayFrame() {
    if (remaining_ < 8) return FailWith("HTTP/2.0 parser failed. Wrong GOAWAY frame.");
    bufferTarget_ += 8;
    // Debug data may follow the last stream id and the error code: a GOAWAY of 20 bytes leaves 12
    // to skip.
    skip_ = remaining_ - 8;
    remaining_ = 0;
    state_ = State::GoawayFrame;
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::StartSkip(std::size_t size) {
    skip_ = size;
    remaining_ = 0;
    state_ = skip_ > 0 ? State::SkipPayload : State::FrameComplete;
}

// Collects the fixed part and takes the padding off remaining_; false means more data is needed or
// the parse failed. A padded DATA frame of length 20 has 19 left after its pad length byte; a pad
// length of 5 leaves 14 bytes of body in remaining_ and 5 in skip_.
template <net::Direction Direction>
bool Http2FrameParser<Direction>::ReadPadLength(Step& step) {
    if (bufferFill_ < bufferTarget_) {
        if (!ReadBuffer(step.rest, bufferTarget_)) return false;
    }
    // A DATA frame passes here once per chunk, and the padding must be subtracted only once.
    if (!Flag(kPadded) || padLengthRead_) return true;
    padLengthRead_ = true;
    const std::size_t padLength = buffer_.bytes[kFrameHeaderSize];
    if (remaining_ < padLength) {
        FailWith("Unable to process data: HTTP2 frame length is less than pad length.");
        return false;
    }
    remaining_ -= padLength;
    skip_ = padLength;
    return true;
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::AfterPayload() {
    state_ = skip_ > 0 ? State::SkipPayload : State::FrameComplete;
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::ProcessDataFrame(Step& step) {
    const std::size_t start = consumed_;
    if (!ReadPadLength(step)) return;
    // step.rest still begins where this step did, so the pad length byte read just now has to be
    // stepped over.
    const net::Data rest = step.rest.subspan(consumed_ - start);
    const std::size_t n = std::min(rest.size(), remaining_);
    remaining_ -= n;
    consumed_ += n;
    if (const net::Data body = ApplyDecompressor(rest.first(n), step); !body.empty()) {
        if constexpr (Direction == net::Direction::Request)
            step.event.OnHttpRequestBodyDataEvent(body);
        else
            step.event.OnHttpResponseBodyDataEvent(body);
    }
    if (remaining_ == 0) AfterPayload();
}

// Returns the bytes to report for this piece of body: the input itself, inflated data, or nothing.
// An empty result raises no body event.
template <net::Direction Direction>
net::Data Http2FrameParser<Direction>::ApplyDecompressor(net::Data body, Step& step) {
    if (body.empty()) return {};
    Http2StreamState* stream = step.streams.Find(streamId_);
    if (stream == nullptr) return body;  // no coding announced, or the stream finished
    Http2BodyCoding& coding = CodingOf<Direction>(*stream);
    if (coding == Http2BodyCoding::Identity) return body;
    // Skipped bodies are still consumed, so framing goes on; they are just not reported.
    if (coding == Http2BodyCoding::Skipped || inflation_ == BodyInflation::Skip) return {};
    HttpBodyDecompressor* decompressor = step.streams.FindDecompressor(streamId_, Direction);
    if (decompressor == nullptr) {
        // Made at the body's first bytes, and only a few at once: each holds a window.
        if (step.streams.decompressors.size() >= Http2StreamStateInfo::kMaxDecompressors) {
            QARVO_LOG(logger_, 3u, "HTTP2 data decompression skipped: too many bodies inflated at once.");
            coding = Http2BodyCoding::Skipped;
            return {};
        }
        const auto type = coding == Http2BodyCoding::Gzip ? HttpBodyDecompressor::Type::Gzip
                                                          : HttpBodyDecompressor::Type::Deflate;
        auto made = std::make_unique<HttpBodyDecompressor>(type, bodySizeLimit_, logger_);
        // The raw pointer survives the move into the list, because moving a unique_ptr does not
        // move the object it owns.
        decompressor = made.get();
        step.streams.decompressors.push_back({streamId_, Direction, std::move(made)});
    }
    std::string output;
    if (decompressor->Decompress(net::AsText(body), output) != HttpBodyDecompressor::Result::Success) {
        QARVO_LOG(logger_, 3u, "HTTP2 data decompression error. Skip scanning data.");
        // A failed body is not fed again.
        coding = Http2BodyCoding::Skipped;
        step.streams.EraseDecompressor(streamId_, Direction);
        return {};
    }
    if (output.empty()) return {};
    // The view returned must outlive this function, so the allocator takes over the inflated text.
    const std::string_view kept = step.allocator.SaveTemporaryString(std::move(output));
    return {reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size()};
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::ProcessSettingsFrame(Step& step) {
    if (bufferFill_ > kSettingSize) return FailWith("HTTP2 frame parser buffer was not cleaned after usage.");
    if (!ReadBuffer(step.rest, kSettingSize)) return;
    qarvo3::dissect_utils::ByteReader reader(std::span<const std::uint8_t>(buffer_.bytes).first(kSettingSize));
    std::uint16_t id = 0;
    std::uint32_t value = 0;
    reader.ReadU16Be(id);
    reader.ReadU32Be(value);
    step.event.OnHttp2SettingEvent(id, value);
    // Only noted here. Process passes it to the other direction's decoder after the chunk, and a
    // later value in the same chunk replaces it.
    if (id == kSettingsHeaderTableSize) step.tableCapacity = value;
    // Emptied for the next setting: a payload of 12 bytes takes two rounds through this function.
    bufferFill_ = 0;
    remaining_ -= kSettingSize;
    if (remaining_ == 0) state_ = State::FrameComplete;
}

// Feeds the decoder as much of the fragment as the chunk holds. The end of the block is signalled
// with the last byte of the last fragment, not with an earlier piece of a frame that has
// END_HEADERS set.
template <net::Direction Direction>
void Http2FrameParser<Direction>::ProcessFieldBlockFragment(Step& step) {
    const bool whole = step.rest.size() >= remaining_;
    const net::Data piece = whole ? step.rest.first(remaining_) : step.rest;
    const bool end = whole && Flag(kEndHeaders);
    consumed_ += piece.size();
    remaining_ -= piece.size();
    const ParserError result = decoder_.Decode(piece, streamId_, end, step.allocator, step.event);
    if (result != ParserError::Success)
        return FailWith("HTTP/2.0 parser failed. Unable to decode header field block.");
    if (!whole) return;
    // Tells EndEmptyBlock that the decoder has had its end signal, so that CompleteFrame does not
    // give it a second one.
    blockEnded_ = end;
    // On failure AfterPayload must not run, since it would overwrite the Failed state.
    if (end && !CreateBodyDecompressor(step.streams)) return;
    AfterPayload();
}

// Notes the announced coding on the stream; ApplyDecompressor makes the decompressor itself when
// body bytes arrive. A stream without a coding needs no note, as Identity is what
// ApplyDecompressor assumes for it.
template <net::Direction Direction>
bool Http2FrameParser<Direction>::CreateBodyDecompressor(Http2StreamStateInfo& streams) {
    if (promiseBlock_) return true;  // a promised request's block says nothing about this side's body
    const Http2BodyCoding announced = CodingOf(decoder_.GetContentEncoding());
    if (announced == Http2BodyCoding::Identity) return true;
    Http2StreamState* stream = streams.Stream(streamId_);
    if (stream == nullptr) {
        FailWith(kTooManyStreams);
        return false;
    }
    Http2BodyCoding& coding = CodingOf<Direction>(*stream);
    // A coding may be announced once per stream and direction; a later block that names one again,
    // such as trailers, fails the parse.
    if (coding != Http2BodyCoding::Identity) {
        FailWith("HTTP2 parser body encoder already exist when created.");
        return false;
    }
    coding = announced;
    return true;
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::ProcessPadding(Step& step) {
    const std::size_t n = std::min(step.rest.size(), skip_);
    consumed_ += n;
    skip_ -= n;
    if (skip_ == 0) state_ = State::FrameComplete;
}

// Runs past ReadPadLength once per frame, so the priority event is raised once even if the fixed
// part arrives in pieces.
template <net::Direction Direction>
void Http2FrameParser<Direction>::ProcessHeadersFrame(Step& step) {
    if (!ReadPadLength(step)) return;
    // The weight is the last byte of the fixed part, with or without a pad length byte before it:
    // index 14 when padded, 13 when not.
    if (frameType_ == kHeaders && Flag(kPriority))
        step.event.OnHttp2PriorityWeightEvent(buffer_.bytes[bufferTarget_ - 1]);
    // The promised id follows the pad length byte if there is one, at index 10 or else 9.
    // UpdateStreams uses it when the frame completes.
    if (frameType_ == kPushPromise)
        promisedId_ = FixedU32(kFrameHeaderSize + (Flag(kPadded) ? 1 : 0)) & kStreamIdMask;
    if (remaining_ > 0)
        state_ = State::FieldBlockFragment;
    else
        AfterPayload();
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::ProcessPriorityFrame(Step& step) {
    if (!ReadBuffer(step.rest, bufferTarget_)) return;
    step.event.OnHttp2PriorityWeightEvent(buffer_.bytes[bufferTarget_ - 1]);
    state_ = State::FrameComplete;
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::ProcessFrameWithErrorCode(Step& step) {
    if (!ReadBuffer(step.rest, bufferTarget_)) return;
    // The error code ends the fixed part of both types: at index 9 in RST_STREAM, and at 13 in
    // GOAWAY, behind the last stream id.
    step.event.OnHttp2ErrorCodeEvent(FixedU32(bufferTarget_ - 4));
    AfterPayload();
}

template <net::Direction Direction>
void Http2FrameParser<Direction>::ProcessWindowUpdateFrame(Step& step) {
    if (!ReadBuffer(step.rest, bufferTarget_)) return;
    step.event.OnHttp2WindowUpdateEvent(FixedU32(kFrameHeaderSize) & kStreamIdMask);
    state_ = State::FrameComplete;
}

// A HEADERS or CONTINUATION frame with END_HEADERS and an empty fragment still ends the block.
template <net::Direction Direction>
void Http2FrameParser<Direction>::EndEmptyBlock(Step& step) {
    if (frameType_ != kHeaders && frameType_ != kContinuation && frameType_ != kPushPromise) return;
    if (!Flag(kEndHeaders) || blockEnded_) return;
    if (decoder_.Decode({}, streamId_, true, step.allocator, step.event) != ParserError::Success)
        return FailWith("HTTP/2.0 parser failed. Unable to decode header field block.");
    if (!CreateBodyDecompressor(step.streams)) return;
}

// Closes the frame in a fixed order: an empty header block is ended while its flags still hold,
// then the per-frame fields are reset, then the streams are updated.
template <net::Direction Direction>
void Http2FrameParser<Direction>::CompleteFrame(Step& step) {
    EndEmptyBlock(step);
    if (state_ == State::Failed) return;
    bufferFill_ = 0;
    // Set before UpdateStreams, which can fail; set after it, this would hide the failure.
    state_ = State::FrameHeader;
    padLengthRead_ = false;
    blockEnded_ = false;
    UpdateStreams(step.streams);
}

// Every frame names its stream; an END_STREAM or RST_STREAM finishes one side or both.
template <net::Direction Direction>
void Http2FrameParser<Direction>::UpdateStreams(Http2StreamStateInfo& streams) {
    Http2StreamState* stream = streams.Stream(streamId_);
    if (stream == nullptr) return FailWith(kTooManyStreams);
    switch (frameType_) {
        case kData:
            if (Flag(kEndStream)) FinishSide(streams, *stream);
            break;
        case kHeaders:
            if (!Flag(kEndStream)) break;
            if (Flag(kEndHeaders))
                FinishSide(streams, *stream);
            else
                pendingEndStream_.push_back(streamId_);
            break;
        case kContinuation:
            if (Flag(kEndHeaders) && std::erase(pendingEndStream_, streamId_) > 0) FinishSide(streams, *stream);
            break;
        case kRstStream:
            // A reset ends both sides whichever peer sent it. Settle then removes the record and
            // frees the decompressors of both directions.
            stream->requestDone = stream->responseDone = true;
            streams.completed.push_back({streamId_, false});
            streams.Settle(streamId_);
            break;
        // Looking up the promised stream may insert a record and move the vector, so stream must
        // not be used from here on.
        case kPushPromise: {
            // The promised stream's request is complete: its peer sent it for the client.
            Http2StreamState* promised = streams.Stream(promisedId_);
            if (promised == nullptr) return FailWith(kTooManyStreams);
            (Direction == net::Direction::Request ? promised->responseDone : promised->requestDone) = true;
            streams.Settle(promisedId_);
            break;
        }
        default: break;
    }
}

// Marks this direction's side as done and lists the transaction.
template <net::Direction Direction>
void Http2FrameParser<Direction>::FinishSide(Http2StreamStateInfo& streams, Http2StreamState& stream) {
    const bool otherDone = Direction == net::Direction::Request ? stream.responseDone : stream.requestDone;
    (Direction == net::Direction::Request ? stream.requestDone : stream.responseDone) = true;
    // The flag is true while the other side is still open: a request that ends first is listed
    // with true, and its response later with false.
    streams.completed.push_back({stream.streamId, !otherDone});
    streams.EraseDecompressor(stream.streamId, Direction);
    streams.Settle(stream.streamId);  // the record goes once both sides are done
}

// The member templates are defined in this source file, so other units can link only the
// directions instantiated here.
template class Http2FrameParser<net::Direction::Request>;
template class Http2FrameParser<net::Direction::Response>;

Http2Parser::Http2Parser(HttpLimitsConfig limits, utils::LoggerPtr logger, BodyInflation inflation)
    : utils::LoggerProvider(std::move(logger)),
      inflaterMemory_(std::max(kMinInflaterBudget, 4 * limits.fieldSizeLimit)),
      request_(limits.fieldSizeLimit, limits.requestBodySizeLimit, logger_, inflation, TextsOf(limits),
               &inflaterMemory_),
      response_(limits.fieldSizeLimit, limits.responseBodySizeLimit, logger_, inflation, TextsOf(limits),
                &inflaterMemory_) {
    // A larger field limit raises the budget with it: a limit of 64 KiB gives 256 KiB, while 16
    // KiB would give 64 KiB and is lifted to the minimum of 128 KiB.
    streams_.savedBudget = std::max(kMinSavedBudget, 4 * limits.fieldSizeLimit);
}

// Own parses the chunk, and other is the opposite direction, needed for the header table size
// alone. Texts are saved through a counting wrapper made for this call, while the counts
// themselves live on in streams_.
template <class Own, class Other>
ParserError Http2Parser::Process(Own& own, Other& other, net::Data data, IHttpBufferAllocator& allocator,
                                 IHttpParserEvent& event) {
    if (data.empty()) return ParserError::Success;
    CountingAllocator counting(allocator, streams_);
    std::optional<unsigned> tableCapacity;
    const ParserError result = own.ProcessData(data, counting, event, streams_, tableCapacity);
    // A table size one side announces bounds what the other side's encoder may use.
    if (tableCapacity) other.SetHeadersTableMaxCapacity(*tableCapacity);
    return result == ParserError::Success ? ParserError::Success : ParserError::Failed;
}

ParserError Http2Parser::ProcessRequestData(net::Data data, IHttpBufferAllocator& allocator, IHttpParserEvent& event) {
    return Process(request_, response_, data, allocator, event);
}

ParserError Http2Parser::ProcessResponseData(net::Data data, IHttpBufferAllocator& allocator,
                                             IHttpParserEvent& event) {
    return Process(response_, request_, data, allocator, event);
}

void Http2Parser::ReleaseTransactions() {
    // The caller has released the texts of every listed stream.
    for (const CompletedTransaction& done : streams_.completed) {
        const auto saved = streams_.savedBytes.find(done.id);
        // A stream is listed once for each side that finishes, so its second entry may find the
        // bytes already given back.
        if (saved == streams_.savedBytes.end()) continue;
        streams_.savedTotal -= saved->second;
        streams_.savedBytes.erase(saved);
    }
    streams_.completed.clear();
}

HttpParserPtr CreateHttp2Parser(HttpLimitsConfig limits, utils::LoggerPtr logger, BodyInflation inflation) {
    return std::make_unique<Http2Parser>(limits, std::move(logger), inflation);
}

}  // namespace parsers
