#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include <boost/container/small_vector.hpp>

#include "http_parsers/src/http_body_decompressor.h"
#include "http_parsers/src/http_parser.h"
#include "foundation/logger.h"
#include "foundation/net.h"

struct htp_connp_t;

namespace parsers {

// HTTP/1.x over LibHTP: one LibHTP connection parser per connection, LibHTP's hooks turned into
// parser events, compressed response bodies inflated here.
class PARSERS_EXPORT Http1Parser final : public IHttpParser, private utils::LoggerProvider {
public:
    struct DirectionState {
        std::unique_ptr<HttpBodyDecompressor> decompressor;  // made for the first compressed body
        std::int64_t transaction = -1;  // LibHTP index of the transaction whose body was seen last
        std::size_t consumed = 0;       // bytes of the current chunk LibHTP had consumed
        bool inflating = false;         // the current body is inflated
        bool inflateFailed = false;     // the current body could not be inflated: its rest is passed over
    };
    // What LibHTP's hooks see of the parse call in progress (the connection's user data).
    struct CallbackContext;

    // Transactions LibHTP holds at once, each some 2.5 KB until its response completes (32 of
    // them: 80 KB). A client that pipelines keeps a handful of requests outstanding, so a few
    // dozen is more than a peer waiting for its answers sends; requests that are never answered
    // (or a capture of the client side only) stop here. The request that reaches the bound is
    // the last one parsed: LibHTP is stopped within the chunk, and every later request chunk
    // fails.
    static constexpr std::size_t kMaxOpenTransactions = 32;

    Http1Parser(Http1ParserConfigPtr config, HttpLimitsConfig limits, utils::LoggerPtr logger);
    Http1Parser(const Http1Parser&) = delete;
    Http1Parser& operator=(const Http1Parser&) = delete;
    ~Http1Parser() override;

    ParserError ProcessRequestData(net::Data data, IHttpBufferAllocator& allocator, IHttpParserEvent& event) override;
    ParserError ProcessResponseData(net::Data data, IHttpBufferAllocator& allocator, IHttpParserEvent& event) override;
    std::size_t ConsumedRequestDataSize() const override { return request_.consumed; }
    std::size_t ConsumedResponseDataSize() const override { return response_.consumed; }
    std::span<const CompletedTransaction> GetCompletedTransactions() const override { return completed_; }
    void ReleaseTransactions() override;

    // The parser stopped at kMaxOpenTransactions.
    bool TransactionLimitReached() const noexcept { return transactionLimitReached_; }

    DirectionState& State(net::Direction side) noexcept { return side == net::Direction::Request ? request_ : response_; }
    const utils::LoggerPtr& Logger() const noexcept { return logger_; }
    // Called by the hooks: a transaction's two sides are complete.
    void CountFinishedTransaction() noexcept { ++finishedTransactions_; }
    // Called by the hooks when the request of the transaction with this LibHTP index completes:
    // whether the open transactions have reached the bound (the parser stops then).
    bool StopsAtTransactionLimit(HttpTransactionId request) noexcept;

private:
    struct ConnpDeleter {
        void operator()(htp_connp_t* connp) const noexcept;
    };

    ParserError Process(net::Direction side, net::Data data, IHttpBufferAllocator& allocator, IHttpParserEvent& event);
    ParserError MapStreamState(net::Direction side, int state);

    Http1ParserConfigPtr config_;
    HttpLimitsConfig limits_;
    std::unique_ptr<htp_connp_t, ConnpDeleter> connp_;
    boost::container::small_vector<CompletedTransaction, 2> completed_;
    DirectionState request_;
    DirectionState response_;
    std::size_t finishedTransactions_ = 0;  // transactions whose both sides completed, ever
    bool transactionLimitReached_ = false;
};

}  // namespace parsers
