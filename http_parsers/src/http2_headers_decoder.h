#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/logger.h"
#include "foundation/net.h"
#include "http_parsers/src/http_parser.h"

struct nghttp2_hd_inflater;

namespace parsers {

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

    Http2HeadersDecoder(std::size_t fieldSizeLimit, utils::LoggerPtr logger, Http2HeaderTexts texts = {});
    Http2HeadersDecoder(const Http2HeadersDecoder&) = delete;
    Http2HeadersDecoder& operator=(const Http2HeadersDecoder&) = delete;
    ~Http2HeadersDecoder();

    // One piece of a block; endOfHeaders says the piece ends it. Success, Failed or Overflow.
    ParserError Decode(net::Data fragment, HttpTransactionId id, bool endOfHeaders, IHttpBufferAllocator& allocator,
                       IHttpParserEvent& event);
    // The peer's SETTINGS_HEADER_TABLE_SIZE; applied at the next block boundary.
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
