#pragma once

#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/logger.h"
#include "foundation/net.h"
#include "http_parsers/src/http_parser.h"

namespace parsers {

// The heap of the HPACK inflaters of one connection, both directions together: nghttp2
// allocates through it, and it refuses a block that would take the total above its budget.
// It must outlive the inflaters that use it.
class Http2InflaterMemory {
public:
    explicit Http2InflaterMemory(std::size_t budget) noexcept;
    Http2InflaterMemory(const Http2InflaterMemory&) = delete;
    Http2InflaterMemory& operator=(const Http2InflaterMemory&) = delete;

    nghttp2_mem* Allocator() noexcept { return &mem_; }
    std::size_t Used() const noexcept { return used_; }

private:
    static void* Malloc(std::size_t size, void* self) noexcept;
    static void Free(void* block, void* self) noexcept;
    static void* Calloc(std::size_t count, std::size_t size, void* self) noexcept;
    static void* Realloc(void* block, std::size_t size, void* self) noexcept;

    nghttp2_mem mem_;
    std::size_t budget_;
    std::size_t used_ = 0;
};

// Reads just enough of the HPACK representations ahead of nghttp2 to see each string's declared
// length: nghttp2 reserves room for a string as soon as it has read its length, before the
// string's bytes come.
class HpackLengthScanner {
public:
    // How many bytes of the piece may go to nghttp2: all of them, or those before the byte that
    // completes a string length above the limit.
    std::size_t Scan(net::Data piece, std::size_t limit) noexcept;
    void Reset() noexcept { *this = {}; }

private:
    enum class Item : std::uint8_t { Representation, IndexMore, LengthStart, LengthMore, String };
    void AfterIndex(bool zero) noexcept;
    bool StartString(std::size_t length, std::size_t limit) noexcept;
    void AfterString() noexcept;

    Item item_ = Item::Representation;
    bool literal_ = false;     // a value string follows the index being read
    bool nameString_ = false;  // the string being read is a literal name: its value follows
    unsigned shift_ = 0;
    std::size_t value_ = 0;    // the integer being read, or the string bytes still to skip
};

// Which of the texts collected over a block the decoder's consumer reads: the header block lines
// (those of each piece, the whole block and the field names) and the cookies.
struct Http2HeaderTexts {
    bool headerBlocks = true;
    bool cookies = true;
};

// A text collected over one block. Its length is kept even when nobody reads it, so the same
// blocks overflow the field size limit either way.
class Http2BlockText {
public:
    explicit Http2BlockText(bool kept) noexcept : kept_(kept) {}

    std::size_t size() const noexcept { return size_; }
    bool Kept() const noexcept { return kept_; }
    bool Reported() const noexcept { return kept_ && size_ > 0; }
    // Named as std::string's, so that one append serves both texts.
    Http2BlockText& append(std::string_view piece) {
        size_ += piece.size();
        if (kept_) text_.append(piece);
        return *this;
    }
    // Text of this length was added to a text nobody reads.
    void Count(std::size_t size) noexcept { size_ += size; }
    std::string Take() noexcept {
        size_ = 0;
        return std::move(text_);
    }
    void Clear() noexcept {
        size_ = 0;
        text_.clear();
    }

private:
    bool kept_;
    std::size_t size_ = 0;
    std::string text_;
};

// Turns the header block fragments of one HTTP/2 direction into header events. HPACK itself is
// decoded by nghttp2's inflater (its dynamic table lives as long as the decoder); around it the
// decoder bounds every text by the field size limit, collects the values the dissectors read,
// turns the pseudo-header fields into a request or status line and reports the block at its end.
template <net::Direction Direction>
class Http2HeadersDecoder {
public:
    static constexpr unsigned kInitialTableCapacity = 4096;
    // The largest dynamic table a peer may announce: the table costs memory for the whole
    // connection, and real peers stay at the default.
    static constexpr unsigned kMaxTableCapacity = 65536;

    // Without memory the inflater allocates unbounded from the C heap.
    Http2HeadersDecoder(std::size_t fieldSizeLimit, utils::LoggerPtr logger, Http2HeaderTexts texts = {},
                        Http2InflaterMemory* memory = nullptr);
    Http2HeadersDecoder(const Http2HeadersDecoder&) = delete;
    Http2HeadersDecoder& operator=(const Http2HeadersDecoder&) = delete;
    ~Http2HeadersDecoder();

    // One piece of a block; endOfHeaders says the piece ends it. Success, Failed or Overflow.
    ParserError Decode(net::Data fragment, HttpTransactionId id, bool endOfHeaders, IHttpBufferAllocator& allocator,
                       IHttpParserEvent& event);
    // The peer's SETTINGS_HEADER_TABLE_SIZE; a higher one is applied at the next block boundary.
    void SetHeadersTableMaxCapacity(unsigned capacity);
    std::string_view GetContentEncoding() const noexcept { return contentEncoding_; }
    bool BlockOpen() const noexcept { return blockOpen_; }

private:
    struct Field {
        std::string_view name;
        std::string_view value;
    };
    ParserError DecodeFieldBlockFragment(net::Data input, bool endOfHeaders);
    ParserError OnField(Field field);
    // A value added to a text (a std::string or an Http2BlockText) within the field limit.
    template <class Text>
    ParserError Append(Text& text, std::string_view value, std::string_view separator);
    bool Fits(std::size_t size, std::size_t added);
    void SetPseudoHeader(Field field, HttpTransactionId id, IHttpBufferAllocator& allocator, IHttpParserEvent& event);
    void CallPseudoHeadersEvents(HttpTransactionId id, IHttpBufferAllocator& allocator, IHttpParserEvent& event);
    void CallHeadersEvents(HttpTransactionId id, IHttpBufferAllocator& allocator, IHttpParserEvent& event);
    void ApplyTableCapacity();
    void ClearBlock();

    utils::LoggerPtr logger_;
    std::size_t fieldSizeLimit_;
    nghttp2_hd_inflater* inflater_ = nullptr;
    std::optional<unsigned> announcedCapacity_;
    unsigned tableCapacity_ = kInitialTableCapacity;  // the highest capacity applied
    HpackLengthScanner lengths_;
    std::size_t fieldInput_ = 0;  // encoded bytes of the field being read, not decoded yet
    bool blockOpen_ = false;
    unsigned lineState_ = 0;      // 0 no line reported in this block, 1 request line, 2 status line
    std::string pieceLines_;      // the lines decoded from the current piece
    Http2BlockText headerBlock_;
    Http2BlockText headerNames_;
    std::string userAgent_;
    Http2BlockText cookies_;
    std::string referer_;
    // Pseudo-header values stay the decoder's own until they are reported.
    std::optional<std::string> method_;
    std::optional<std::string> authority_;
    std::optional<std::string> path_;
    std::optional<std::string> status_;
    std::string contentEncoding_;
    // Where the current piece's events go while nghttp2 emits fields.
    HttpTransactionId pieceId_ = 0;
    IHttpBufferAllocator* allocator_ = nullptr;
    IHttpParserEvent* event_ = nullptr;
};

// The host part of an :authority value in lower case: blanks around it, a port and trailing
// dots removed; a bracketed IPv6 literal is kept whole. A view into host when nothing changes,
// else a copy saved under id.
std::string_view NormalizeHostname(std::string_view host, HttpTransactionId id, IHttpBufferAllocator& allocator);

// The reason phrase of a status code text, or "" for a code without one.
std::string_view ReasonPhrase(std::string_view status);

extern template class Http2HeadersDecoder<net::Direction::Request>;
extern template class Http2HeadersDecoder<net::Direction::Response>;

}  // namespace parsers
