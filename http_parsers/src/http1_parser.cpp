#include "http_parsers/src/http1_parser.h"

#include <htp/htp.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/enum_names.h"
#include "http_parsers/src/ascii_case.h"
#include "foundation/log_text.h"

namespace parsers {

struct Http1Parser::CallbackContext {
    Http1Parser* parser;
    const HttpLimitsConfig* limits;
    IHttpBufferAllocator* allocator;
    IHttpParserEvent* event;
    boost::container::small_vector<CompletedTransaction, 2>* completed;
    const unsigned char* chunk;
    std::size_t chunkSize;
};

namespace {

using Context = Http1Parser::CallbackContext;

// LibHTP never sees the flow's real addresses. It reads no address at all, so none is given:
// each would be one more copy per connection.
constexpr int kClientPort = 10000;
constexpr int kServerPort = 80;
constexpr std::string_view kNoUserAgent = "unk";
constexpr std::string_view kHeaderSeparator = ": ";
constexpr std::string_view kLineEnd = "\r\n";

std::string_view StreamStateName(int state) noexcept {
    using S = htp_stream_state_t;
    static constexpr std::array kNames = {
        QARVO_ENUM_NAME(S, HTP_STREAM_NEW),    QARVO_ENUM_NAME(S, HTP_STREAM_OPEN),
        QARVO_ENUM_NAME(S, HTP_STREAM_CLOSED), QARVO_ENUM_NAME(S, HTP_STREAM_ERROR),
        QARVO_ENUM_NAME(S, HTP_STREAM_TUNNEL), QARVO_ENUM_NAME(S, HTP_STREAM_DATA_OTHER),
        QARVO_ENUM_NAME(S, HTP_STREAM_STOP),   QARVO_ENUM_NAME(S, HTP_STREAM_DATA)};
    // The C enumeration holds only the values of its range: any other int has no name.
    if (state < HTP_STREAM_NEW || state > HTP_STREAM_DATA) return {};
    return qarvo3::NameOf(static_cast<S>(state), kNames);
}

std::string_view View(const bstr* text) noexcept {
    if (text == nullptr) return {};
    return {reinterpret_cast<const char*>(bstr_ptr(text)), bstr_len(text)};
}

Context* ContextOf(const htp_tx_t* tx) noexcept {
    if (tx == nullptr || tx->connp == nullptr) return nullptr;
    return static_cast<Context*>(htp_connp_get_user_data(tx->connp));
}

HttpTransactionId IdOf(const htp_tx_t* tx) noexcept { return static_cast<HttpTransactionId>(tx->index); }

std::size_t ConsumedOf(htp_connp_t* connp, net::Direction side) noexcept {
    return side == net::Direction::Request ? htp_connp_req_data_consumed(connp) : htp_connp_res_data_consumed(connp);
}

void RecordConsumed(Context& ctx, htp_tx_t* tx, net::Direction side) noexcept {
    ctx.parser->State(side).consumed = ConsumedOf(tx->connp, side);
}

// Whether bytes lie in the chunk of the parse call, so that a view of them may be handed out.
bool InChunk(const Context& ctx, const unsigned char* data, std::size_t size) noexcept {
    const std::less_equal<const unsigned char*> le;
    return data != nullptr && le(ctx.chunk, data) && le(data + size, ctx.chunk + ctx.chunkSize);
}

// A view of bytes LibHTP reports: into the chunk when they lie there, else a temporary copy.
std::string_view Piece(Context& ctx, const unsigned char* data, std::size_t size) {
    if (size == 0 || data == nullptr) return {};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (InChunk(ctx, data, size)) return text;
    return ctx.allocator->SaveTemporaryString(std::string(text));
}

// The request line's target named a host (absolute form).
bool UriHasHost(const htp_tx_t* tx) noexcept {
    return tx->parsed_uri != nullptr && tx->parsed_uri->hostname != nullptr && tx->parsed_uri_raw != nullptr &&
           tx->parsed_uri_raw->hostname != nullptr;
}

int OnRequestStart(htp_tx_t* tx) {
    if (Context* ctx = ContextOf(tx)) {
        Http1Parser::DirectionState& state = ctx->parser->State(net::Direction::Request);
        ctx->event->OnHttpRequestStartEvent(IdOf(tx), state.consumed);
        RecordConsumed(*ctx, tx, net::Direction::Request);
    }
    return HTP_OK;
}

int OnResponseStart(htp_tx_t* tx) {
    if (Context* ctx = ContextOf(tx)) {
        Http1Parser::DirectionState& state = ctx->parser->State(net::Direction::Response);
        ctx->event->OnHttpResponseStartEvent(IdOf(tx), state.consumed);
        RecordConsumed(*ctx, tx, net::Direction::Response);
    }
    return HTP_OK;
}

// LibHTP's normalized URI keeps the port as a number only.
std::string PortText(const htp_uri_t& uri) {
    if (uri.port != nullptr) return std::string(View(uri.port));
    return uri.port_number > 0 ? std::to_string(uri.port_number) : std::string();
}

std::size_t NormalizedUriLength(const htp_uri_t& uri) noexcept {
    std::size_t length = 0;
    if (uri.scheme != nullptr) length += bstr_len(uri.scheme) + 3;
    if (uri.username != nullptr || uri.password != nullptr) {
        length += 2;
        if (uri.username != nullptr) length += bstr_len(uri.username);
        if (uri.password != nullptr) length += bstr_len(uri.password);
    }
    if (uri.hostname != nullptr) length += bstr_len(uri.hostname);
    if (const std::size_t port = PortText(uri).size(); port != 0) length += port + 1;
    if (uri.path != nullptr) length += bstr_len(uri.path);
    if (uri.query != nullptr) length += bstr_len(uri.query) + 1;
    if (uri.fragment != nullptr) length += bstr_len(uri.fragment) + 1;
    return length;
}

// A target of nothing but a path (the usual origin form): the normalized URI is LibHTP's decoded
// path itself.
bool PathOnly(const htp_uri_t& uri) noexcept {
    return uri.scheme == nullptr && uri.username == nullptr && uri.password == nullptr && uri.hostname == nullptr &&
           uri.port == nullptr && uri.port_number <= 0 && uri.query == nullptr && uri.fragment == nullptr;
}

// The target rebuilt from LibHTP's normalized parts (path decoded, query URL-decoded); empty when
// it would be longer than the field size limit. A bare path is not copied: the view into the
// transaction lasts as long as a saved copy would, since the transaction is destroyed only after
// the caller released the texts saved for it.
std::string_view NormalizedUri(Context& ctx, htp_tx_t* tx) {
    const htp_uri_t* uri = tx->parsed_uri;
    if (uri == nullptr) return {};
    if (NormalizedUriLength(*uri) > ctx.limits->fieldSizeLimit) return {};
    if (PathOnly(*uri)) return View(uri->path);
    std::string text;
    text.reserve(NormalizedUriLength(*uri));
    if (uri->scheme != nullptr) text.append(View(uri->scheme)).append("://");
    if (uri->username != nullptr) text.append(View(uri->username));
    if (uri->username != nullptr || uri->password != nullptr) {
        text.append(":").append(View(uri->password)).append("@");
    }
    text.append(View(uri->hostname));
    if (const std::string port = PortText(*uri); !port.empty()) text.append(":").append(port);
    text.append(View(uri->path));
    if (uri->query != nullptr) {
        std::uint64_t flags = 0;
        htp_urldecode_inplace(tx->cfg, HTP_DECODER_URLENCODED, uri->query, &flags);
        text.append("?").append(View(uri->query));
    }
    if (uri->fragment != nullptr) text.append("#").append(View(uri->fragment));
    return ctx.allocator->SaveString(std::move(text), IdOf(tx));
}

// What follows the first occurrence of the raw host in the target as sent.
std::string_view PathAfterHost(std::string_view target, std::string_view host) noexcept {
    if (host.empty()) return target;
    const std::size_t at = target.find(host);
    return at == std::string_view::npos ? target : target.substr(at + host.size());
}

int OnRequestLine(htp_tx_t* tx) {
    Context* ctx = ContextOf(tx);
    if (ctx == nullptr) return HTP_OK;
    RecordConsumed(*ctx, tx, net::Direction::Request);
    const std::string_view normalized = NormalizedUri(*ctx, tx);
    const std::string_view target = View(tx->request_uri);
    ctx->event->OnHttpRequestLineEvent(View(tx->request_method), target, normalized, View(tx->request_protocol));
    if (UriHasHost(tx)) {
        const std::string_view rawHost = View(tx->parsed_uri_raw->hostname);
        ctx->event->OnHttpHostnameEvent(rawHost, View(tx->parsed_uri->hostname));
        ctx->event->OnHttpUriPathEvent(PathAfterHost(target, rawHost));
    } else {
        ctx->event->OnHttpUriPathEvent(target);
    }
    return HTP_OK;
}

int OnResponseLine(htp_tx_t* tx) {
    if (Context* ctx = ContextOf(tx)) {
        RecordConsumed(*ctx, tx, net::Direction::Response);
        ctx->event->OnHttpResponseLineEvent(View(tx->response_protocol), View(tx->response_status),
                                            View(tx->response_message));
    }
    return HTP_OK;
}

int OnRequestHeaderData(htp_tx_data_t* d) {
    if (Context* ctx = ContextOf(d->tx)) {
        RecordConsumed(*ctx, d->tx, net::Direction::Request);
        ctx->event->OnHttpRequestHeaderDataEvent(Piece(*ctx, d->data, d->len));
    }
    return HTP_OK;
}

int OnResponseHeaderData(htp_tx_data_t* d) {
    if (Context* ctx = ContextOf(d->tx)) {
        RecordConsumed(*ctx, d->tx, net::Direction::Response);
        ctx->event->OnHttpResponseHeaderDataEvent(Piece(*ctx, d->data, d->len));
    }
    return HTP_OK;
}

// The header block of one side: "name: value\r\n" per field, never longer than the limit. Once a
// field does not fit, no later field is appended either; the fields that classification needs
// are still dispatched, so padding cannot hide them.
class HeaderBlock {
public:
    HeaderBlock(std::size_t total, std::size_t limit) : limit_(limit) { text_.reserve(std::min(total, limit)); }

    void Append(std::string_view name, std::string_view value) {
        if (full_ || text_.size() + name.size() + value.size() + 4 > limit_) {
            full_ = true;
            return;
        }
        text_.append(name).append(kHeaderSeparator).append(value).append(kLineEnd);
    }
    std::string Take() noexcept { return std::move(text_); }

private:
    std::size_t limit_;
    bool full_ = false;
    std::string text_;
};

const htp_header_t* HeaderAt(const htp_table_t* headers, std::size_t i) {
    return static_cast<const htp_header_t*>(htp_table_get_index(headers, i, nullptr));
}

std::size_t HeaderCount(const htp_table_t* headers) { return headers == nullptr ? 0 : htp_table_size(headers); }

// Sum of "name: value\r\n" over the table; false when an entry cannot be read.
bool HeadersSize(const htp_table_t* headers, std::size_t& total) {
    total = 0;
    for (std::size_t i = 0, count = HeaderCount(headers); i < count; ++i) {
        const htp_header_t* header = HeaderAt(headers, i);
        if (header == nullptr || header->name == nullptr || header->value == nullptr) return false;
        total += bstr_len(header->name) + 2 + bstr_len(header->value) + 2;
    }
    return true;
}

// Hands every header to dispatch(name, value), which answers whether it belongs in the block;
// nothing when an entry cannot be read. The block stays empty for a consumer that reads none.
template <class Dispatch>
std::optional<std::string> WalkHeaders(const Context& ctx, const htp_table_t* headers, Dispatch&& dispatch) {
    std::size_t total = 0;
    if (!HeadersSize(headers, total)) return std::nullopt;
    const bool build = ctx.limits->headerBlockEvents;
    HeaderBlock block(build ? total : 0, ctx.limits->fieldSizeLimit);
    for (std::size_t i = 0, count = HeaderCount(headers); i < count; ++i) {
        const htp_header_t* header = HeaderAt(headers, i);
        const std::string_view name = View(header->name);
        const std::string_view value = View(header->value);
        if (dispatch(name, value) && build) block.Append(name, value);
    }
    return block.Take();
}

// A request header's value that stays valid until the transaction is released. Only a chunked
// request has a trailer, where a repeated header makes LibHTP reallocate the value; there a
// copy is saved, elsewhere the value is not copied.
std::string_view LastingValue(Context& ctx, const htp_tx_t* tx, std::string_view value) {
    if (tx->request_transfer_coding != HTP_CODING_CHUNKED) return value;
    return ctx.allocator->SaveString(std::string(value), IdOf(tx));
}

// Raises the event a request header stands for; false for a header kept out of the block.
bool DispatchRequestHeader(Context& ctx, htp_tx_t* tx, std::string_view name, std::string_view value,
                           bool hostInLine, bool& userAgentSeen) {
    if (EqualsNoCase(name, "Cookie")) {
        if (ctx.limits->cookieEvents) ctx.event->OnHttpCookieEvent(value);
        return false;
    }
    if (EqualsNoCase(name, "User-Agent")) {
        ctx.event->OnHttpUserAgentEvent(value);
        userAgentSeen = true;
    } else if (EqualsNoCase(name, "Referer")) {
        ctx.event->OnHttpRefererEvent(LastingValue(ctx, tx, value));
    } else if (EqualsNoCase(name, "Host") && !hostInLine) {
        ctx.event->OnHttpHostnameEvent(value, View(tx->request_hostname));
    }
    return true;
}

int OnRequestHeaders(htp_tx_t* tx) {
    Context* ctx = ContextOf(tx);
    if (ctx == nullptr) return HTP_OK;
    RecordConsumed(*ctx, tx, net::Direction::Request);
    const bool hostInLine = UriHasHost(tx);
    bool userAgentSeen = false;
    std::optional<std::string> block =
        WalkHeaders(*ctx, tx->request_headers, [&](std::string_view name, std::string_view value) {
            return DispatchRequestHeader(*ctx, tx, name, value, hostInLine, userAgentSeen);
        });
    if (!block) return HTP_ERROR;
    if (!userAgentSeen) ctx->event->OnHttpUserAgentEvent(kNoUserAgent);
    if (ctx->limits->headerBlockEvents) {
        ctx->event->OnHttpRequestHeadersEvent(ctx->allocator->SaveString(std::move(*block), IdOf(tx)));
    }
    return HTP_OK;
}

int OnResponseHeaders(htp_tx_t* tx) {
    Context* ctx = ContextOf(tx);
    if (ctx == nullptr) return HTP_OK;
    RecordConsumed(*ctx, tx, net::Direction::Response);
    if (!ctx->limits->cookieEvents && !ctx->limits->headerBlockEvents) return HTP_OK;  // nothing here is read
    std::optional<std::string> block =
        WalkHeaders(*ctx, tx->response_headers, [&](std::string_view name, std::string_view value) {
            if (!EqualsNoCase(name, "Set-Cookie")) return true;
            if (ctx->limits->cookieEvents) ctx->event->OnHttpSetCookieEvent(value);
            return false;
        });
    if (!block) return HTP_ERROR;
    if (ctx->limits->headerBlockEvents) {
        ctx->event->OnHttpResponseHeadersEvent(ctx->allocator->SaveString(std::move(*block), IdOf(tx)));
    }
    return HTP_OK;
}

void RaiseBody(Context& ctx, net::Direction side, net::Data body) {
    if (side == net::Direction::Request) {
        ctx.event->OnHttpRequestBodyDataEvent(body);
    } else {
        ctx.event->OnHttpResponseBodyDataEvent(body);
    }
}

bool CodingOf(const htp_tx_t* tx, net::Direction side, HttpBodyDecompressor::Type& type) noexcept {
    const htp_content_encoding_t coding =
        side == net::Direction::Request ? tx->request_content_encoding : tx->response_content_encoding;
    if (coding == HTP_COMPRESSION_GZIP) type = HttpBodyDecompressor::Type::Gzip;
    if (coding == HTP_COMPRESSION_DEFLATE) type = HttpBodyDecompressor::Type::Deflate;
    return coding == HTP_COMPRESSION_GZIP || coding == HTP_COMPRESSION_DEFLATE;
}

// A new body: the decompressor starts afresh for a compressed one.
void StartBody(const Context& ctx, Http1Parser::DirectionState& state, const htp_tx_t* tx, net::Direction side) {
    state.transaction = static_cast<std::int64_t>(tx->index);
    state.inflateFailed = false;
    HttpBodyDecompressor::Type type = HttpBodyDecompressor::Type::Gzip;
    state.inflating = CodingOf(tx, side, type);
    if (!state.inflating) return;
    if (!state.decompressor) {
        const std::size_t limit =
            side == net::Direction::Request ? ctx.limits->requestBodySizeLimit : ctx.limits->responseBodySizeLimit;
        state.decompressor = std::make_unique<HttpBodyDecompressor>(limit, ctx.parser->Logger());
    }
    state.decompressor->Init(type);
}

void InflateBody(Context& ctx, Http1Parser::DirectionState& state, net::Direction side, const htp_tx_data_t& d) {
    if (state.inflateFailed) return;  // the rest of a body that failed to inflate is passed over
    std::string inflated;
    const std::string_view input(reinterpret_cast<const char*>(d.data), d.len);
    if (state.decompressor->Decompress(input, inflated) != HttpBodyDecompressor::Result::Success) {
        // Only this body is given up; the connection goes on with the next message.
        state.inflateFailed = true;
        QARVO_LOG(ctx.parser->Logger(), 3u, "Inflation of the HTTP body of transaction {} stopped.", d.tx->index);
        if (inflated.empty()) return;
    }
    const std::string_view kept = ctx.allocator->SaveTemporaryString(std::move(inflated));
    RaiseBody(ctx, side, net::Data(reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size()));
}

int OnBodyData(htp_tx_data_t* d, net::Direction side) {
    Context* ctx = ContextOf(d->tx);
    if (ctx == nullptr) return HTP_OK;
    RecordConsumed(*ctx, d->tx, side);
    if (!ctx->limits->bodyEvents) return HTP_OK;  // nobody reads bodies: nothing is inflated or copied
    Http1Parser::DirectionState& state = ctx->parser->State(side);
    if (d->data == nullptr || d->len == 0) {  // the end of the body
        RaiseBody(*ctx, side, {});
        return HTP_OK;
    }
    if (state.transaction != static_cast<std::int64_t>(d->tx->index)) StartBody(*ctx, state, d->tx, side);
    if (state.inflating) {
        InflateBody(*ctx, state, side, *d);
    } else if (InChunk(*ctx, d->data, d->len)) {
        RaiseBody(*ctx, side, net::Data(d->data, d->len));
    } else {
        RaiseBody(*ctx, side, ctx->allocator->SaveTemporaryBuffer(std::vector<std::uint8_t>(d->data, d->data + d->len)));
    }
    return HTP_OK;
}

int OnRequestBodyData(htp_tx_data_t* d) { return OnBodyData(d, net::Direction::Request); }
int OnResponseBodyData(htp_tx_data_t* d) { return OnBodyData(d, net::Direction::Response); }

int OnRequestComplete(htp_tx_t* tx) {
    Context* ctx = ContextOf(tx);
    if (ctx == nullptr) return HTP_OK;
    ctx->completed->push_back({IdOf(tx), true});
    return ctx->parser->StopsAtTransactionLimit(IdOf(tx)) ? HTP_STOP : HTP_OK;
}

int OnResponseComplete(htp_tx_t* tx) {
    if (Context* ctx = ContextOf(tx)) ctx->completed->push_back({IdOf(tx), true});
    return HTP_OK;
}

int OnTransactionComplete(htp_tx_t* tx) {
    if (Context* ctx = ContextOf(tx)) {
        ctx->parser->CountFinishedTransaction();
        auto& completed = *ctx->completed;
        if (!completed.empty() && completed.back().id == IdOf(tx)) {
            completed.back().partial = false;
        } else {
            completed.push_back({IdOf(tx), false});
        }
    }
    return HTP_OK;
}

void ConfigureDecoding(htp_cfg_t* config) {
    htp_config_set_backslash_convert_slashes(config, HTP_DECODER_URL_PATH, 1);
    htp_config_set_path_separators_compress(config, HTP_DECODER_URL_PATH, 1);
    htp_config_set_path_separators_decode(config, HTP_DECODER_URL_PATH, 1);
    htp_config_set_u_encoding_decode(config, HTP_DECODER_URL_PATH, 1);
}

// LibHTP is C: no exception may unwind through it. A callback that runs out of memory stops the
// parse with an error instead, and the parser reports Failed.
template <auto Callback, class Argument>
int NoThrow(Argument* argument) noexcept {
    try {
        return Callback(argument);
    } catch (...) {
        return HTP_ERROR;
    }
}

void RegisterHooks(htp_cfg_t* config) {
    htp_config_register_request_start(config, NoThrow<OnRequestStart, htp_tx_t>);
    htp_config_register_request_line(config, NoThrow<OnRequestLine, htp_tx_t>);
    htp_config_register_request_header_data(config, NoThrow<OnRequestHeaderData, htp_tx_data_t>);
    htp_config_register_request_headers(config, NoThrow<OnRequestHeaders, htp_tx_t>);
    htp_config_register_request_body_data(config, NoThrow<OnRequestBodyData, htp_tx_data_t>);
    htp_config_register_request_complete(config, NoThrow<OnRequestComplete, htp_tx_t>);
    htp_config_register_response_start(config, NoThrow<OnResponseStart, htp_tx_t>);
    htp_config_register_response_line(config, NoThrow<OnResponseLine, htp_tx_t>);
    htp_config_register_response_header_data(config, NoThrow<OnResponseHeaderData, htp_tx_data_t>);
    htp_config_register_response_headers(config, NoThrow<OnResponseHeaders, htp_tx_t>);
    htp_config_register_response_body_data(config, NoThrow<OnResponseBodyData, htp_tx_data_t>);
    htp_config_register_response_complete(config, NoThrow<OnResponseComplete, htp_tx_t>);
    htp_config_register_transaction_complete(config, NoThrow<OnTransactionComplete, htp_tx_t>);
}

}  // namespace

std::string_view ParserErrorName(ParserError error) noexcept {
    static constexpr std::array kNames = {
        QARVO_ENUM_NAME(ParserError, Success), QARVO_ENUM_NAME(ParserError, Failed),
        QARVO_ENUM_NAME(ParserError, InvalidParameter), QARVO_ENUM_NAME(ParserError, Overflow),
        QARVO_ENUM_NAME(ParserError, StreamTunnel)};
    return qarvo3::NameOf(error, kNames);
}

Http1ParserConfigPtr CreateHttpParserConfig(std::size_t fieldSizeLimit, [[maybe_unused]] unsigned maxTransactions) {
    htp_cfg_t* raw = htp_config_create();
    if (raw == nullptr) return {};
    Http1ParserConfigPtr config(raw, htp_config_destroy);
    htp_config_set_parse_request_auth(raw, 0);
    htp_config_set_parse_request_cookies(raw, 0);
    htp_config_set_tx_auto_destroy(raw, 0);  // transactions are destroyed when the caller releases them
    // Errors only: a warning would be formatted and kept with the connection until it closes, and
    // only the last error is ever read.
    htp_config_set_log_level(raw, HTP_LOG_ERROR);
    ConfigureDecoding(raw);
    htp_config_set_field_limits(raw, fieldSizeLimit, fieldSizeLimit);
#if defined(QARVO_HAVE_HTP_MAX_TX)
    htp_config_set_max_tx(raw, maxTransactions);
#endif
    htp_config_set_request_decompression(raw, 0);  // bodies are inflated by the parser, not by LibHTP
    htp_config_set_response_decompression(raw, 0);
    RegisterHooks(raw);
    return config;
}

HttpParserPtr CreateHttp1Parser(Http1ParserConfigPtr config, HttpLimitsConfig limits, utils::LoggerPtr logger) {
    return std::make_unique<Http1Parser>(std::move(config), limits, std::move(logger));
}

void Http1Parser::ConnpDeleter::operator()(htp_connp_t* connp) const noexcept {
    htp_connp_close(connp, nullptr);
    htp_connp_destroy_all(connp);
}

Http1Parser::Http1Parser(Http1ParserConfigPtr config, HttpLimitsConfig limits, utils::LoggerPtr logger)
    : utils::LoggerProvider(std::move(logger)),
      config_(std::move(config)),
      limits_(limits),
      connp_(config_ ? htp_connp_create(config_.get()) : nullptr) {
    if (!connp_) {
        QARVO_LOG(logger_, 4u, "Unable to create htp connection parser");
        return;
    }
    htp_connp_open(connp_.get(), nullptr, kClientPort, nullptr, kServerPort, nullptr);
}

Http1Parser::~Http1Parser() = default;

ParserError Http1Parser::ProcessRequestData(net::Data data, IHttpBufferAllocator& allocator, IHttpParserEvent& event) {
    return Process(net::Direction::Request, data, allocator, event);
}

ParserError Http1Parser::ProcessResponseData(net::Data data, IHttpBufferAllocator& allocator, IHttpParserEvent& event) {
    return Process(net::Direction::Response, data, allocator, event);
}

ParserError Http1Parser::Process(net::Direction side, net::Data data, IHttpBufferAllocator& allocator,
                                 IHttpParserEvent& event) {
    request_.consumed = 0;
    response_.consumed = 0;
    if (!connp_) {
        QARVO_LOG(logger_, 4u, "Unable to process HTTP data. Parser was not initialized.");
        return ParserError::Failed;
    }
    if (data.empty()) return ParserError::Success;
    const bool request = side == net::Direction::Request;
    if (request && transactionLimitReached_) {
        // LibHTP was stopped inside the request that reached the bound: nothing follows it.
        QARVO_LOG(logger_, 4u, "Unable to process data: {} transactions are open.", kMaxOpenTransactions);
        return ParserError::Failed;
    }
    if (const htp_tx_t* open = request ? htp_connp_get_in_tx(connp_.get()) : htp_connp_get_out_tx(connp_.get())) {
        // The chunk continues a transaction.
        if (request) {
            event.OnHttpRequestStartEvent(IdOf(open), 0);
        } else {
            event.OnHttpResponseStartEvent(IdOf(open), 0);
        }
    }
    CallbackContext context{this, &limits_, &allocator, &event, &completed_, data.data(), data.size()};
    htp_connp_set_user_data(connp_.get(), &context);
    const bool limitReachedBefore = transactionLimitReached_;
    const int state = request ? htp_connp_req_data(connp_.get(), nullptr, data.data(), data.size())
                              : htp_connp_res_data(connp_.get(), nullptr, data.data(), data.size());
    htp_connp_set_user_data(connp_.get(), nullptr);
    if (transactionLimitReached_ && !limitReachedBefore) {
        // The chunk was parsed up to the request that reached the bound.
        QARVO_LOG(logger_, 2u, "Unable to continue parsing HTTP requests: {} transactions are open.",
                  kMaxOpenTransactions);
        return ParserError::Success;
    }
    return MapStreamState(side, state);
}

ParserError Http1Parser::MapStreamState(net::Direction side, int state) {
    const std::string_view function = side == net::Direction::Request ? "htp_connp_req_data" : "htp_connp_res_data";
    const htp_log_t* error = htp_connp_get_last_error(connp_.get());
    const std::string_view errorText = error != nullptr && error->msg != nullptr ? error->msg : "";
    if (state == HTP_STREAM_DATA) {
        if (error != nullptr) {
            QARVO_LOG(logger_, 3u, "Process data error ({}): {}.", function, qarvo3::LogText{errorText});
            htp_connp_clear_error(connp_.get());
        }
        return ParserError::Success;
    }
    if (state == HTP_STREAM_TUNNEL) {
        QARVO_LOG(logger_, 2u, "Unable to continue parsing HTTP message due to switching protocol.");
        return ParserError::StreamTunnel;
    }
    const std::string_view hint = state == HTP_STREAM_ERROR ? " Probably field size limit was reached." : "";
    QARVO_LOG(logger_, 4u, "Unable to process data: {} returned {}.{} {}", function, StreamStateName(state), hint,
              qarvo3::LogText{errorText});
    return ParserError::Failed;
}

bool Http1Parser::StopsAtTransactionLimit(HttpTransactionId request) noexcept {
    // LibHTP numbers transactions from 0 in order and finishes them in order, so every one up to
    // this request that has not finished is open.
    const std::size_t started = std::size_t{request} + 1;
    const std::size_t open = started - std::min(finishedTransactions_, started);
    if (open >= kMaxOpenTransactions) transactionLimitReached_ = true;
    return transactionLimitReached_;
}

void Http1Parser::ReleaseTransactions() {
    htp_conn_t* connection = connp_ ? htp_connp_get_connection(connp_.get()) : nullptr;
    if (connection == nullptr) {
        QARVO_LOG(logger_, 4u, "Failed to remove libhtp transaction: connection is nullptr.");
        return;
    }
    for (const CompletedTransaction& done : completed_) {
        if (done.partial) continue;
        auto* tx = static_cast<htp_tx_t*>(htp_list_get(connection->transactions, done.id));
        if (tx == nullptr) {
            QARVO_LOG(logger_, 4u, "Failed to remove libhtp transaction: transaction is nullptr.");
        } else if (htp_tx_destroy(tx) != HTP_OK) {
            QARVO_LOG(logger_, 4u, "Failed to destroy libhtp transaction.");
        }
    }
    completed_.clear();
}

}  // namespace parsers
