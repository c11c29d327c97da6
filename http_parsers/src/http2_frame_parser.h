#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <boost/container/flat_map.hpp>

#include "foundation/logger.h"
#include "foundation/net.h"
#include "http_parsers/src/http2_headers_decoder.h"
#include "http_parsers/src/http_body_decompressor.h"
#include "http_parsers/src/http_parser.h"

namespace parsers {

// How the body of one stream side is coded, as its header block announced it.
enum class Http2BodyCoding : std::uint8_t { Identity = 0, Deflate, Gzip, Skipped };

struct Http2StreamState {
    std::uint32_t streamId = 0;
    bool requestDone = false;
    bool responseDone = false;
    Http2BodyCoding requestCoding = Http2BodyCoding::Identity;
    Http2BodyCoding responseCoding = Http2BodyCoding::Identity;
};
static_assert(sizeof(Http2StreamState) == 8);

// A body being inflated: at most kMaxDecompressors per connection, both directions together.
struct Http2LiveDecompressor {
    std::uint32_t streamId;
    net::Direction direction;
    std::unique_ptr<HttpBodyDecompressor> decompressor;
};

// What both directions of one connection share.
struct Http2StreamStateInfo {
    static constexpr std::size_t kMaxDecompressors = 2;
    // Stream records held at once, stream 0 and idle streams that only PRIORITY or WINDOW_UPDATE
    // frames named included. Common servers allow 100 to 250 concurrent streams per side
    // (SETTINGS_MAX_CONCURRENT_STREAMS); twice the largest for each side, with room for idle
    // ones, is more than a peer that keeps to its limits opens. A new stream beyond it fails the
    // parse.
    static constexpr std::size_t kMaxOpenStreams = 1024;

    // Sorted by stream id. A stream whose two sides are done loses its record; stream ids only
    // increase per initiator, so finishedBelow (odd ids: client-initiated, even: server) marks
    // the ids without a record that belong to streams finished earlier.
    std::vector<Http2StreamState> streams;
    std::array<std::uint32_t, 2> finishedBelow{};
    std::vector<CompletedTransaction> completed;
    std::vector<Http2LiveDecompressor> decompressors;
    // Bytes saved for each stream whose texts the caller has not released yet, with what a
    // holder record costs: a connection may keep at most savedBudget of them.
    boost::container::flat_map<HttpTransactionId, std::size_t> savedBytes;
    std::size_t savedTotal = 0;
    std::size_t savedBudget = 0;

    // The stream's record, made for a new stream. A finished stream gets a stand-in that says
    // both sides are done and forgets what it is told. Null when a new stream would exceed
    // kMaxOpenStreams.
    Http2StreamState* Stream(std::uint32_t id);
    // The record of an open stream, or null.
    Http2StreamState* Find(std::uint32_t id) noexcept;
    // Drops the record of a stream whose two sides are done.
    void Settle(std::uint32_t id);
    void EraseDecompressor(std::uint32_t id, net::Direction direction);
    void EraseDecompressors(std::uint32_t id);
    HttpBodyDecompressor* FindDecompressor(std::uint32_t id, net::Direction direction);

private:
    bool FinishedEarlier(std::uint32_t id) const noexcept { return id < finishedBelow[id & 1]; }

    Http2StreamState finished_;
};

// One direction of an HTTP/2 connection: a byte-driven state machine over chunks of any size.
// It only observes: it reports frames and header blocks and never answers the peer.
template <net::Direction Direction>
class Http2FrameParser {
public:
    enum class State : std::uint8_t {
        ClientPreface = 0,
        FrameHeader,
        DataFrame,
        HeadersFrame,
        PriorityFrame,
        RstStreamFrame,
        SettingsFrame,
        PushPromiseFrame,
        GoawayFrame,
        WindowUpdateFrame,
        FieldBlockFragment,
        SkipPayload,
        FrameComplete,
        Failed,
    };
    struct Buffer {
        static constexpr std::size_t BufferSize = 24;
        std::array<std::uint8_t, BufferSize> bytes{};
    };
    static constexpr std::uint32_t ControlStreamId = 0;

    Http2FrameParser(std::size_t fieldSizeLimit, std::size_t bodySizeLimit, utils::LoggerPtr logger,
                     BodyInflation inflation = BodyInflation::Inflate, Http2HeaderTexts texts = {},
                     Http2InflaterMemory* inflaterMemory = nullptr);

    ParserError ProcessData(net::Data data, IHttpBufferAllocator& allocator, IHttpParserEvent& event,
                            Http2StreamStateInfo& streams, std::optional<unsigned>& tableCapacity);
    void SetHeadersTableMaxCapacity(unsigned capacity) { decoder_.SetHeadersTableMaxCapacity(capacity); }
    std::size_t ConsumedDataSize() const noexcept { return consumed_; }
    State GetState() const noexcept { return state_; }
    bool PrefaceSeen() const noexcept { return prefaceSeen_; }

private:
    // What one step sees of the chunk and where its events go.
    struct Step {
        net::Data rest;
        IHttpBufferAllocator& allocator;
        IHttpParserEvent& event;
        Http2StreamStateInfo& streams;
        std::optional<unsigned>& tableCapacity;
    };

    void RunStep(Step& step);
    void Fail();
    void FailWith(const char* message);
    void StartEvent(IHttpParserEvent& event, std::size_t offset);
    bool ReadBuffer(net::Data data, std::size_t target);
    void ProcessClientPreface(Step& step);
    void ProcessFrameHeader(Step& step);
    bool CheckOpenBlock();
    void DispatchFrame(Step& step);
    void StartProcessDataFrame();
    void StartProcessHeadersFrame();
    void StartFixedFrame(std::size_t size, State next, const char* message);
    void StartProcessSettingsFrame();
    void StartProcessPushPromiseFrame();
    void StartProcessGoawayFrame();
    void StartSkip(std::size_t size);
    bool ReadPadLength(Step& step);
    void ProcessDataFrame(Step& step);
    net::Data ApplyDecompressor(net::Data body, Step& step);
    void ProcessSettingsFrame(Step& step);
    void ProcessFieldBlockFragment(Step& step);
    bool CreateBodyDecompressor(Http2StreamStateInfo& streams);
    void ProcessPadding(Step& step);
    void ProcessHeadersFrame(Step& step);
    void ProcessPriorityFrame(Step& step);
    void ProcessFrameWithErrorCode(Step& step);
    void ProcessWindowUpdateFrame(Step& step);
    void AfterPayload();
    void EndEmptyBlock(Step& step);
    void CompleteFrame(Step& step);
    void UpdateStreams(Http2StreamStateInfo& streams);
    void FinishSide(Http2StreamStateInfo& streams, Http2StreamState& stream);
    std::uint32_t FixedU32(std::size_t at) const noexcept;
    bool Flag(std::uint8_t flag) const noexcept { return (frameFlags_ & flag) != 0; }

    utils::LoggerPtr logger_;
    Http2HeadersDecoder<Direction> decoder_;
    State state_;
    std::size_t consumed_ = 0;
    Buffer buffer_;
    std::size_t bufferFill_ = 0;
    std::size_t bufferTarget_ = 0;
    std::size_t remaining_ = 0;
    std::size_t skip_ = 0;
    std::uint32_t streamId_ = 0;
    std::uint8_t frameType_ = 0;
    std::uint8_t frameFlags_ = 0;
    bool padLengthRead_ = false;
    bool prefaceSeen_ = false;
    bool blockEnded_ = false;    // this frame's fragment ended the header block
    bool promiseBlock_ = false;  // the open block is a PUSH_PROMISE's
    std::uint32_t promisedId_ = 0;
    // The stream whose header block is open: only its CONTINUATION frames may follow.
    std::optional<std::uint32_t> openBlock_;
    std::vector<std::uint32_t> pendingEndStream_;
    std::size_t bodySizeLimit_;
    BodyInflation inflation_;
};

// Both directions of one HTTP/2 connection that starts with the client preface.
class PARSERS_EXPORT Http2Parser final : public IHttpParser, private utils::LoggerProvider {
public:
    Http2Parser(HttpLimitsConfig limits, utils::LoggerPtr logger, BodyInflation inflation = BodyInflation::Inflate);

    ParserError ProcessRequestData(net::Data data, IHttpBufferAllocator& allocator, IHttpParserEvent& event) override;
    ParserError ProcessResponseData(net::Data data, IHttpBufferAllocator& allocator, IHttpParserEvent& event) override;
    std::size_t ConsumedRequestDataSize() const override { return request_.ConsumedDataSize(); }
    std::size_t ConsumedResponseDataSize() const override { return response_.ConsumedDataSize(); }
    std::span<const CompletedTransaction> GetCompletedTransactions() const override { return streams_.completed; }
    void ReleaseTransactions() override;
    // The client connection preface has arrived whole and right.
    bool PrefaceSeen() const noexcept { return request_.PrefaceSeen(); }

private:
    template <class Own, class Other>
    ParserError Process(Own& own, Other& other, net::Data data, IHttpBufferAllocator& allocator,
                        IHttpParserEvent& event);

    // Declared first: both inflaters allocate from it until they are gone.
    Http2InflaterMemory inflaterMemory_;
    Http2FrameParser<net::Direction::Request> request_;
    Http2FrameParser<net::Direction::Response> response_;
    Http2StreamStateInfo streams_;
};

extern template class Http2FrameParser<net::Direction::Request>;
extern template class Http2FrameParser<net::Direction::Response>;

}  // namespace parsers
