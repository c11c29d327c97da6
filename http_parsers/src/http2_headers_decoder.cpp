#include "http_parsers/src/http2_headers_decoder.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>

#include "http_parsers/src/ascii_case.h"

namespace parsers {

namespace {

constexpr std::string_view kProtocol = "HTTP/2.0";
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kLineSeparator = ": ";
constexpr std::string_view kValueSeparator = ", ";
// Cookie crumbs of one request are one cookie header again.
constexpr std::string_view kCookieSeparator = "; ";

std::string_view ViewOf(const std::uint8_t* bytes, std::size_t size) noexcept {
    return {reinterpret_cast<const char*>(bytes), size};
}

// Each block of the inflater memory starts with its size, so that a free knows what it gives back.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);
static_assert(kBlockHeader >= sizeof(std::size_t));

std::size_t& SizeOf(void* block) noexcept {
    return *reinterpret_cast<std::size_t*>(static_cast<unsigned char*>(block) - kBlockHeader);
}

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) noexcept {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool IsUpperAscii(char c) noexcept { return c >= 'A' && c <= 'Z'; }

std::string_view HostPart(std::string_view host) noexcept {
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        return close == std::string_view::npos ? host : host.substr(0, close + 1);
    }
    return TrimBlanks(host.substr(0, host.find(':')));
}

}  // namespace

Http2InflaterMemory::Http2InflaterMemory(std::size_t budget) noexcept
    : mem_{this, &Http2InflaterMemory::Malloc, &Http2InflaterMemory::Free, &Http2InflaterMemory::Calloc,
           &Http2InflaterMemory::Realloc},
      budget_(budget) {}

void* Http2InflaterMemory::Malloc(std::size_t size, void* self) noexcept {
    auto& memory = *static_cast<Http2InflaterMemory*>(self);
    if (size > memory.budget_ - memory.used_ || memory.budget_ - memory.used_ - size < kBlockHeader) return nullptr;
    auto* raw = static_cast<unsigned char*>(std::malloc(kBlockHeader + size));
    if (raw == nullptr) return nullptr;
    memory.used_ += kBlockHeader + size;
    void* block = raw + kBlockHeader;
    SizeOf(block) = size;
    return block;
}

void Http2InflaterMemory::Free(void* block, void* self) noexcept {
    if (block == nullptr) return;
    static_cast<Http2InflaterMemory*>(self)->used_ -= kBlockHeader + SizeOf(block);
    std::free(static_cast<unsigned char*>(block) - kBlockHeader);
}

void* Http2InflaterMemory::Calloc(std::size_t count, std::size_t size, void* self) noexcept {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void* block = Malloc(count * size, self);
    if (block != nullptr) std::memset(block, 0, count * size);
    return block;
}

void* Http2InflaterMemory::Realloc(void* block, std::size_t size, void* self) noexcept {
    if (block == nullptr) return Malloc(size, self);
    void* moved = Malloc(size, self);
    if (moved == nullptr) return nullptr;  // the old block stays the caller's
    std::memcpy(moved, block, std::min(size, SizeOf(block)));
    Free(block, self);
    return moved;
}

std::size_t HpackLengthScanner::Scan(net::Data piece, std::size_t limit) noexcept {
    for (std::size_t at = 0; at < piece.size();) {
        const std::uint8_t byte = piece[at];
        switch (item_) {
            case Item::Representation: {
                // Indexed field (7-bit index), literal with indexing (6), table size update (5),
                // literal without indexing or never indexed (4).
                const unsigned prefix = (byte & 0x80) != 0 ? 7 : (byte & 0x40) != 0 ? 6 : (byte & 0x20) != 0 ? 5 : 4;
                literal_ = prefix == 6 || prefix == 4;
                const unsigned mask = (1u << prefix) - 1;
                value_ = byte & mask;
                shift_ = 0;
                if (value_ == mask)
                    item_ = Item::IndexMore;
                else
                    AfterIndex(value_ == 0);
                ++at;
                break;
            }
            case Item::IndexMore:
                // Only the end of the integer matters: a continued index is never 0.
                if ((byte & 0x80) == 0) AfterIndex(false);
                ++at;
                break;
            case Item::LengthStart:
                value_ = byte & 0x7f;
                shift_ = 0;
                if (value_ == 0x7f) {
                    item_ = Item::LengthMore;
                } else if (!StartString(value_, limit)) {
                    return at;
                }
                ++at;
                break;
            case Item::LengthMore:
                if (shift_ > 8 * sizeof(std::size_t) - 8) return at;
                value_ += static_cast<std::size_t>(byte & 0x7f) << shift_;
                shift_ += 7;
                if (value_ > limit) return at;
                if ((byte & 0x80) == 0 && !StartString(value_, limit)) return at;
                ++at;
                break;
            case Item::String: {
                const std::size_t skipped = std::min(piece.size() - at, value_);
                at += skipped;
                value_ -= skipped;
                if (value_ == 0) AfterString();
                break;
            }
        }
    }
    return piece.size();
}

void HpackLengthScanner::AfterIndex(bool zero) noexcept {
    if (!literal_) {
        item_ = Item::Representation;
        return;
    }
    nameString_ = zero;
    item_ = Item::LengthStart;
}

bool HpackLengthScanner::StartString(std::size_t length, std::size_t limit) noexcept {
    if (length > limit) return false;
    value_ = length;
    if (length == 0)
        AfterString();
    else
        item_ = Item::String;
    return true;
}

void HpackLengthScanner::AfterString() noexcept {
    if (nameString_) {
        nameString_ = false;
        item_ = Item::LengthStart;
    } else {
        item_ = Item::Representation;
    }
}

std::string_view ReasonPhrase(std::string_view status) {
    static const std::unordered_map<std::string_view, std::string_view> kPhrases = {
        {"100", "Continue"},
        {"101", "Switching Protocols"},
        {"102", "Processing"},
        {"103", "Early Hints"},
        {"200", "OK"},
        {"201", "Created"},
        {"202", "Accepted"},
        {"203", "Non-Authoritative Information"},
        {"204", "No Content"},
        {"205", "Reset Content"},
        {"206", "Partial Content"},
        {"207", "Multi-Status"},
        {"208", "Already Reported"},
        {"226", "IM Used"},
        {"300", "Multiple Choices"},
        {"301", "Moved Permanently"},
        {"302", "Found"},
        {"303", "See Other"},
        {"304", "Not Modified"},
        {"305", "Use Proxy"},
        {"307", "Temporary Redirect"},
        {"308", "Permanent Redirect"},
        {"400", "Bad Request"},
        {"401", "Unauthorized"},
        {"402", "Payment Required"},
        {"403", "Forbidden"},
        {"404", "Not Found"},
        {"405", "Method Not Allowed"},
        {"406", "Not Acceptable"},
        {"407", "Proxy Authentication Required"},
        {"408", "Request Timeout"},
        {"409", "Conflict"},
        {"410", "Gone"},
        {"411", "Length Required"},
        {"412", "Precondition Failed"},
        {"413", "Content Too Large"},
        {"414", "URI Too Long"},
        {"415", "Unsupported Media Type"},
        {"416", "Range Not Satisfiable"},
        {"417", "Expectation Failed"},
        {"421", "Misdirected Request"},
        {"422", "Unprocessable Content"},
        {"423", "Locked"},
        {"424", "Failed Dependency"},
        {"425", "Too Early"},
        {"426", "Upgrade Required"},
        {"428", "Precondition Required"},
        {"429", "Too Many Requests"},
        {"431", "Request Header Fields Too Large"},
        {"451", "Unavailable For Legal Reasons"},
        {"500", "Internal Server Error"},
        {"501", "Not Implemented"},
        {"502", "Bad Gateway"},
        {"503", "Service Unavailable"},
        {"504", "Gateway Timeout"},
        {"505", "HTTP Version Not Supported"},
        {"506", "Variant Also Negotiates"},
        {"507", "Insufficient Storage"},
        {"508", "Loop Detected"},
        {"510", "Not Extended"},
        {"511", "Network Authentication Required"},
    };
    const auto found = kPhrases.find(status);
    return found == kPhrases.end() ? std::string_view() : found->second;
}

std::string_view NormalizeHostname(std::string_view host, HttpTransactionId id, IHttpBufferAllocator& allocator) {
    std::string_view name = HostPart(TrimBlanks(host));
    // A fully qualified name ends in a dot; HTTP/1.x names the same host without it.
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty()) return {};
    bool upper = false;
    for (const char c : name) upper = upper || IsUpperAscii(c);
    if (!upper) return name;
    std::string lower(name);
    for (char& c : lower) c = LowerAscii(c);
    return allocator.SaveString(std::move(lower), id);
}

template <net::Direction Direction>
Http2HeadersDecoder<Direction>::Http2HeadersDecoder(std::size_t fieldSizeLimit, utils::LoggerPtr logger,
                                                    Http2HeaderTexts texts, Http2InflaterMemory* memory)
    : logger_(std::move(logger)),
      fieldSizeLimit_(fieldSizeLimit),
      headerBlock_(texts.headerBlocks),
      headerNames_(texts.headerBlocks),
      cookies_(texts.cookies) {
    const int made = memory != nullptr ? nghttp2_hd_inflate_new2(&inflater_, memory->Allocator())
                                       : nghttp2_hd_inflate_new(&inflater_);
    if (made != 0) throw std::bad_alloc();
    nghttp2_hd_inflate_change_table_size(inflater_, kInitialTableCapacity);
}

template <net::Direction Direction>
Http2HeadersDecoder<Direction>::~Http2HeadersDecoder() {
    nghttp2_hd_inflate_del(inflater_);
}

template <net::Direction Direction>
void Http2HeadersDecoder<Direction>::SetHeadersTableMaxCapacity(unsigned capacity) {
    announcedCapacity_ = capacity;
    // nghttp2 refuses a change inside a block: it waits for the block's end.
    if (!blockOpen_) ApplyTableCapacity();
}

template <net::Direction Direction>
void Http2HeadersDecoder<Direction>::ApplyTableCapacity() {
    if (!announcedCapacity_) return;
    // A lower capacity is not enforced: blocks the peer encoded before it saw the announcement may
    // still arrive without a size update, and an observer has nothing to protect below what it
    // allowed already (the connection's inflater memory is bounded anyway). A higher one is
    // allowed up to the cap.
    const unsigned capacity = std::min(*announcedCapacity_, kMaxTableCapacity);
    announcedCapacity_.reset();
    if (capacity <= tableCapacity_) return;
    tableCapacity_ = capacity;
    nghttp2_hd_inflate_change_table_size(inflater_, capacity);
}

template <net::Direction Direction>
ParserError Http2HeadersDecoder<Direction>::Decode(net::Data fragment, HttpTransactionId id, bool endOfHeaders,
                                                   IHttpBufferAllocator& allocator, IHttpParserEvent& event) {
    blockOpen_ = true;
    pieceId_ = id;
    allocator_ = &allocator;
    event_ = &event;
    const std::size_t capacityBefore = nghttp2_hd_inflate_get_max_dynamic_table_size(inflater_);
    pieceLines_.clear();
    // A string longer than a field may be never reaches nghttp2, which would reserve room for it.
    const std::size_t checked = lengths_.Scan(fragment, fieldSizeLimit_);
    const bool refused = checked < fragment.size();
    ParserError result = DecodeFieldBlockFragment(fragment.first(checked), endOfHeaders && !refused);
    if (result == ParserError::Success && refused) {
        QARVO_LOG(logger_, 4u, "Unable to process data: lshpack_dec_decode error (LSHPACK_ERR_MORE_BUF)");
        result = ParserError::Overflow;
    }
    if (!pieceLines_.empty()) {
        const std::string_view lines = allocator.SaveString(std::move(pieceLines_), id);
        if constexpr (Direction == net::Direction::Request)
            event.OnHttpRequestHeaderDataEvent(lines);
        else
            event.OnHttpResponseHeaderDataEvent(lines);
    }
    if (result != ParserError::Success) return result;
    const std::size_t capacityAfter = nghttp2_hd_inflate_get_max_dynamic_table_size(inflater_);
    if (capacityAfter != capacityBefore) event.OnHttp2HeaderTableSizeEvent(static_cast<std::uint32_t>(capacityAfter));
    if (endOfHeaders) {
        CallHeadersEvents(id, allocator, event);
        ClearBlock();
        ApplyTableCapacity();
    }
    return ParserError::Success;
}

template <net::Direction Direction>
ParserError Http2HeadersDecoder<Direction>::DecodeFieldBlockFragment(net::Data input, bool endOfHeaders) {
    const std::uint8_t* in = input.data();
    std::size_t left = input.size();
    for (;;) {
        nghttp2_nv field{};
        int flags = 0;
        const ssize_t read = nghttp2_hd_inflate_hd2(inflater_, &field, &flags, in, left, endOfHeaders ? 1 : 0);
        if (read == NGHTTP2_ERR_NOMEM) {
            QARVO_LOG(logger_, 4u, "HTTP/2.0 parser failed. HPACK tables exceed the connection's memory limit.");
            return ParserError::Failed;
        }
        if (read < 0) {
            QARVO_LOG(logger_, 4u, "Unable to process data: lshpack_dec_decode error (LSHPACK_ERR_BAD_DATA)");
            return ParserError::Failed;
        }
        if (static_cast<std::size_t>(read) > left) {
            QARVO_LOG(logger_, 4u, "Unable to process data: lshpack_dec_decode returns beginPtr greater than endPtr.");
            return ParserError::Failed;
        }
        in += read;
        left -= static_cast<std::size_t>(read);
        fieldInput_ += static_cast<std::size_t>(read);
        if ((flags & NGHTTP2_HD_INFLATE_EMIT) != 0) {
            fieldInput_ = 0;
            const ParserError fieldResult =
                OnField({ViewOf(field.name, field.namelen), ViewOf(field.value, field.valuelen)});
            if (fieldResult != ParserError::Success) return fieldResult;
        } else if (fieldInput_ > fieldSizeLimit_) {
            // nghttp2 keeps the cut field; it may not grow beyond what one field may be.
            return ParserError::Overflow;
        }
        if ((flags & NGHTTP2_HD_INFLATE_FINAL) != 0) {
            nghttp2_hd_inflate_end_headers(inflater_);
            return ParserError::Success;
        }
        if (left == 0 && (flags & NGHTTP2_HD_INFLATE_EMIT) == 0) return ParserError::Success;
    }
}

template <net::Direction Direction>
ParserError Http2HeadersDecoder<Direction>::OnField(Field field) {
    const std::size_t lineSize = field.name.size() + kLineSeparator.size() + field.value.size() + kCrLf.size();
    if (lineSize > fieldSizeLimit_ || headerBlock_.size() + lineSize > fieldSizeLimit_ ||
        headerNames_.size() + field.name.size() + kCrLf.size() > fieldSizeLimit_) {
        QARVO_LOG(logger_, 4u, "Unable to process data: lshpack_dec_decode error (LSHPACK_ERR_MORE_BUF)");
        return ParserError::Overflow;
    }
    if (lineState_ == 0) SetPseudoHeader(field, pieceId_, *allocator_, *event_);
    ParserError result = ParserError::Success;
    if (field.name == "cookie")
        result = Append(cookies_, field.value, kCookieSeparator);
    else if (field.name == "set-cookie")
        result = Append(cookies_, field.value, kValueSeparator);
    else if (field.name == "user-agent" && Direction == net::Direction::Request)
        result = Append(userAgent_, field.value, kValueSeparator);
    else if (field.name == "referer")
        result = Append(referer_, field.value, kValueSeparator);
    else if (field.name == "content-encoding")
        contentEncoding_.assign(field.value);
    if (result != ParserError::Success) return result;
    headerNames_.append(field.name).append(kCrLf);
    if (!headerBlock_.Kept()) {
        headerBlock_.Count(lineSize);  // nobody reads the lines: only their length counts
        return ParserError::Success;
    }
    const std::size_t lineStart = pieceLines_.size();
    pieceLines_.append(field.name).append(kLineSeparator).append(field.value).append(kCrLf);
    headerBlock_.append(std::string_view(pieceLines_).substr(lineStart));
    return ParserError::Success;
}

template <net::Direction Direction>
bool Http2HeadersDecoder<Direction>::Fits(std::size_t size, std::size_t added) {
    if (size + added <= fieldSizeLimit_) return true;
    QARVO_LOG(logger_, 4u, "Unable to process data: lshpack_dec_decode error (LSHPACK_ERR_MORE_BUF)");
    return false;
}

template <net::Direction Direction>
template <class Text>
ParserError Http2HeadersDecoder<Direction>::Append(Text& text, std::string_view value, std::string_view separator) {
    const bool first = text.size() == 0;
    if (!Fits(text.size(), (first ? 0 : separator.size()) + value.size())) return ParserError::Overflow;
    if (!first) text.append(separator);
    text.append(value);
    return ParserError::Success;
}

template <net::Direction Direction>
void Http2HeadersDecoder<Direction>::SetPseudoHeader(Field field, HttpTransactionId id,
                                                     IHttpBufferAllocator& allocator, IHttpParserEvent& event) {
    if (!field.name.empty() && field.name.front() == ':') {
        if (field.name == ":method") method_.emplace(field.value);
        else if (field.name == ":status") status_.emplace(field.value);
        else if (field.name == ":authority") authority_.emplace(field.value);
        else if (field.name == ":path") path_.emplace(field.value);
        return;
    }
    CallPseudoHeadersEvents(id, allocator, event);
    contentEncoding_.clear();
}

template <net::Direction Direction>
void Http2HeadersDecoder<Direction>::CallPseudoHeadersEvents(HttpTransactionId id, IHttpBufferAllocator& allocator,
                                                             IHttpParserEvent& event) {
    const auto save = [&](std::optional<std::string>& text) {
        std::string_view saved = text ? allocator.SaveString(std::move(*text), id) : std::string_view();
        text.reset();
        return saved;
    };
    if (method_ || path_) {
        lineState_ = 1;
        const std::string_view method = save(method_);
        const std::string_view path = save(path_);
        event.OnHttpRequestLineEvent(method, path, path, kProtocol);
        event.OnHttpUriPathEvent(path);
    } else if (status_) {
        lineState_ = 2;
        const std::string_view status = save(status_);
        event.OnHttpResponseLineEvent(kProtocol, status, ReasonPhrase(status));
    }
}

template <net::Direction Direction>
void Http2HeadersDecoder<Direction>::CallHeadersEvents(HttpTransactionId id, IHttpBufferAllocator& allocator,
                                                       IHttpParserEvent& event) {
    if (lineState_ == 0) {
        CallPseudoHeadersEvents(id, allocator, event);
        contentEncoding_.clear();
    }
    if constexpr (Direction == net::Direction::Request) {
        event.OnHttpUserAgentEvent(userAgent_.empty() ? std::string_view("unk")
                                                      : allocator.SaveString(std::move(userAgent_), id));
    }
    if (cookies_.Reported()) {
        const std::string_view cookies = allocator.SaveString(cookies_.Take(), id);
        if constexpr (Direction == net::Direction::Request)
            event.OnHttpCookieEvent(cookies);
        else
            event.OnHttpSetCookieEvent(cookies);
    }
    if (!referer_.empty()) event.OnHttpRefererEvent(allocator.SaveString(std::move(referer_), id));
    if (authority_) {
        const std::string_view host = allocator.SaveString(std::move(*authority_), id);
        authority_.reset();
        event.OnHttpHostnameEvent(host, NormalizeHostname(host, id, allocator));
    }
    if (headerBlock_.Reported()) {
        const std::string_view block = allocator.SaveString(headerBlock_.Take(), id);
        if constexpr (Direction == net::Direction::Request)
            event.OnHttpRequestHeadersEvent(block);
        else
            event.OnHttpResponseHeadersEvent(block);
    }
    if (headerNames_.Reported()) {
        const std::string_view names = allocator.SaveString(headerNames_.Take(), id);
        if constexpr (Direction == net::Direction::Request)
            event.OnHttpRequestHeaderNamesEvent(names);
        else
            event.OnHttpResponseHeaderNamesEvent(names);
    }
}

template <net::Direction Direction>
void Http2HeadersDecoder<Direction>::ClearBlock() {
    blockOpen_ = false;
    lineState_ = 0;
    fieldInput_ = 0;
    lengths_.Reset();
    pieceLines_.clear();
    headerBlock_.Clear();
    headerNames_.Clear();
    userAgent_.clear();
    cookies_.Clear();
    referer_.clear();
    method_.reset();
    authority_.reset();
    path_.reset();
    status_.reset();
    allocator_ = nullptr;
    event_ = nullptr;
}

template class Http2HeadersDecoder<net::Direction::Request>;
template class Http2HeadersDecoder<net::Direction::Response>;

}  // namespace parsers
