#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logger.h"
#include "foundation/net.h"

// The parser library's classes and factories belong to the shared library's interface.
#define PARSERS_EXPORT __attribute__((visibility("default")))

struct htp_cfg_t;

namespace parsers {

// HTTP/1.x: LibHTP's transaction index on the connection; HTTP/2: the stream id (0 = connection).
using HttpTransactionId = std::uint32_t;

enum class ParserError : std::uint32_t {
    Success = 0,
    Failed = 1,            // the parser failed now or earlier; a failed parser stays failed
    InvalidParameter = 2,  // reserved
    Overflow = 3,          // a field block beyond the field size limit (HTTP/2 decoder only)
    StreamTunnel = 4,      // HTTP/1.x: the connection switched protocols
};

// The enumerator's name, or "" for a value without one.
PARSERS_EXPORT std::string_view ParserErrorName(ParserError error) noexcept;

struct HttpLimitsConfig {
    std::size_t fieldSizeLimit;         // longest header-related text kept or reported
    std::size_t requestBodySizeLimit;   // most inflated request body bytes per transaction
    std::size_t responseBodySizeLimit;  // the same for responses
    // A consumer that reads no bodies, header blocks or cookies spares the parser their work:
    // without bodyEvents no body event is raised and nothing is inflated; without
    // headerBlockEvents the request and response header blocks are neither built nor reported
    // (HTTP/2: nor the decoded lines of each piece, nor the field names); without cookieEvents
    // no Cookie or Set-Cookie event is raised (and an HTTP/1.x response's headers, read for
    // nothing else, are not walked at all). HTTP/2 bodies: see BodyInflation.
    bool bodyEvents = true;
    bool headerBlockEvents = true;
    bool cookieEvents = true;
};

// One side of a transaction completed; partial while the other side is still open.
struct CompletedTransaction {
    HttpTransactionId id;
    bool partial;
};

// The LibHTP configuration shared by the HTTP/1.x parsers of one dissector.
using Http1ParserConfigPtr = std::shared_ptr<htp_cfg_t>;

// What a parser reports. Implementations must not throw. Views are valid until the event returns
// at least; texts saved with SaveString until Release of the transaction, temporary texts until
// ClearBufferList.
class PARSERS_EXPORT IHttpParserEvent {
public:
    virtual ~IHttpParserEvent() = default;

    virtual void OnHttpRequestStartEvent(HttpTransactionId id, std::size_t offset) = 0;
    virtual void OnHttpResponseStartEvent(HttpTransactionId id, std::size_t offset) = 0;
    virtual void OnHttpRequestLineEvent(std::string_view method, std::string_view uri,
                                        std::string_view normalizedUri, std::string_view protocol) = 0;
    virtual void OnHttpResponseLineEvent(std::string_view protocol, std::string_view status,
                                         std::string_view message) = 0;
    virtual void OnHttpRequestHeaderDataEvent(std::string_view data) = 0;
    virtual void OnHttpResponseHeaderDataEvent(std::string_view data) = 0;
    virtual void OnHttpUserAgentEvent(std::string_view userAgent) = 0;
    virtual void OnHttpCookieEvent(std::string_view cookie) = 0;
    virtual void OnHttpSetCookieEvent(std::string_view setCookie) = 0;
    virtual void OnHttpHostnameEvent(std::string_view host, std::string_view normalizedHost) = 0;
    virtual void OnHttpUriPathEvent(std::string_view path) = 0;
    virtual void OnHttpRefererEvent(std::string_view referer) = 0;
    virtual void OnHttpRequestHeadersEvent(std::string_view headers) = 0;
    virtual void OnHttpResponseHeadersEvent(std::string_view headers) = 0;
    virtual void OnHttpRequestBodyDataEvent(net::Data body) = 0;
    virtual void OnHttpResponseBodyDataEvent(net::Data body) = 0;
    virtual void OnHttp2FrameTypeEvent(std::uint8_t type) = 0;
    virtual void OnHttp2ErrorCodeEvent(std::uint32_t errorCode) = 0;
    virtual void OnHttp2PriorityWeightEvent(std::uint8_t weight) = 0;
    virtual void OnHttp2WindowUpdateEvent(std::uint32_t increment) = 0;
    virtual void OnHttp2HeaderTableSizeEvent(std::uint32_t capacity) = 0;
    virtual void OnHttp2SettingEvent(std::uint16_t id, std::uint32_t value) = 0;
    virtual void OnHttpRequestHeaderNamesEvent(std::string_view names) = 0;
    virtual void OnHttpResponseHeaderNamesEvent(std::string_view names) = 0;
};

// Accepts every event and ignores it: a sink overrides only the events it reads.
class PARSERS_EXPORT HttpParserEventBase : public IHttpParserEvent {
public:
    void OnHttpRequestStartEvent(HttpTransactionId, std::size_t) override {}
    void OnHttpResponseStartEvent(HttpTransactionId, std::size_t) override {}
    void OnHttpRequestLineEvent(std::string_view, std::string_view, std::string_view, std::string_view) override {}
    void OnHttpResponseLineEvent(std::string_view, std::string_view, std::string_view) override {}
    void OnHttpRequestHeaderDataEvent(std::string_view) override {}
    void OnHttpResponseHeaderDataEvent(std::string_view) override {}
    void OnHttpUserAgentEvent(std::string_view) override {}
    void OnHttpCookieEvent(std::string_view) override {}
    void OnHttpSetCookieEvent(std::string_view) override {}
    void OnHttpHostnameEvent(std::string_view, std::string_view) override {}
    void OnHttpUriPathEvent(std::string_view) override {}
    void OnHttpRefererEvent(std::string_view) override {}
    void OnHttpRequestHeadersEvent(std::string_view) override {}
    void OnHttpResponseHeadersEvent(std::string_view) override {}
    void OnHttpRequestBodyDataEvent(net::Data) override {}
    void OnHttpResponseBodyDataEvent(net::Data) override {}
    void OnHttp2FrameTypeEvent(std::uint8_t) override {}
    void OnHttp2ErrorCodeEvent(std::uint32_t) override {}
    void OnHttp2PriorityWeightEvent(std::uint8_t) override {}
    void OnHttp2WindowUpdateEvent(std::uint32_t) override {}
    void OnHttp2HeaderTableSizeEvent(std::uint32_t) override {}
    void OnHttp2SettingEvent(std::uint16_t, std::uint32_t) override {}
    void OnHttpRequestHeaderNamesEvent(std::string_view) override {}
    void OnHttpResponseHeaderNamesEvent(std::string_view) override {}
};

// Where a parser keeps copies of the texts it reports.
class PARSERS_EXPORT IHttpBufferAllocator {
public:
    virtual ~IHttpBufferAllocator() = default;

    // Held until Release of the transaction.
    virtual std::string_view SaveString(std::string&& text, HttpTransactionId id) = 0;
    // Held until ClearBufferList.
    virtual net::Data SaveTemporaryBuffer(std::vector<std::uint8_t>&& buffer) = 0;
    virtual std::string_view SaveTemporaryString(std::string&& text) = 0;
};

// One parser per connection, driven by one thread.
class PARSERS_EXPORT IHttpParser {
public:
    virtual ~IHttpParser() = default;

    virtual ParserError ProcessRequestData(net::Data data, IHttpBufferAllocator& allocator,
                                           IHttpParserEvent& event) = 0;
    virtual ParserError ProcessResponseData(net::Data data, IHttpBufferAllocator& allocator,
                                            IHttpParserEvent& event) = 0;
    virtual std::size_t ConsumedRequestDataSize() const = 0;
    virtual std::size_t ConsumedResponseDataSize() const = 0;
    // Sides completed since the last ReleaseTransactions.
    virtual std::span<const CompletedTransaction> GetCompletedTransactions() const = 0;
    virtual void ReleaseTransactions() = 0;
};

using HttpParserPtr = std::unique_ptr<IHttpParser>;

// Whether an HTTP/2 parser inflates coded bodies; a host that reads no bodies skips the work.
enum class BodyInflation : std::uint8_t { Inflate = 0, Skip = 1 };

// An empty pointer when LibHTP could not make a configuration. maxTransactions 0: no limit.
PARSERS_EXPORT Http1ParserConfigPtr CreateHttpParserConfig(std::size_t fieldSizeLimit, unsigned maxTransactions);
PARSERS_EXPORT HttpParserPtr CreateHttp1Parser(Http1ParserConfigPtr config, HttpLimitsConfig limits,
                                               utils::LoggerPtr logger);
// A connection that starts with the client preface (prior knowledge).
PARSERS_EXPORT HttpParserPtr CreateHttp2Parser(HttpLimitsConfig limits, utils::LoggerPtr logger,
                                               BodyInflation inflation = BodyInflation::Inflate);

}  // namespace parsers
