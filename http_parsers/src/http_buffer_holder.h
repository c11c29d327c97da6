#pragma once

#include <array>
#include <cstdint>
#include <forward_list>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/flat_map.hpp>

#include "http_parsers/src/http_parser.h"
#include "foundation/net.h"

namespace common {

// Slots of a transaction's per-direction buffers; nothing in the library fills them yet.
enum class HttpBuffer : std::uint8_t {
    Method = 0,
    Uri,
    NormalizedUri,
    Protocol,
    Host,
    UserAgent,
    Cookie,
    SetCookie,
    Referer,
    Status,
    Message,
    Headers,
    HeaderNames,
    HeaderData,
    Body,
};
inline constexpr std::size_t kHttpBufferCount = 15;

}  // namespace common

namespace parsers {

struct HttpMatchValue {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint32_t third = 0;
};

// Owns the texts parsers save for one connection: per transaction until Release, temporary ones
// until ClearBufferList. Movable, not copyable.
class PARSERS_EXPORT HttpBufferHolder final : public IHttpBufferAllocator {
public:
    using Buffers = std::array<net::Data, common::kHttpBufferCount>;
    struct TransactionBuffers {
        Buffers requestBuffers{};
        Buffers responseBuffers{};
        // A list: earlier texts keep their address, and an empty list allocates nothing.
        std::forward_list<std::string> strings;
        std::vector<HttpMatchValue> matchValues;
    };

    HttpBufferHolder() = default;
    HttpBufferHolder(const HttpBufferHolder&) = delete;
    HttpBufferHolder& operator=(const HttpBufferHolder&) = delete;
    HttpBufferHolder(HttpBufferHolder&& other) noexcept = default;
    HttpBufferHolder& operator=(HttpBufferHolder&& other) noexcept = default;
    ~HttpBufferHolder() override = default;

    std::string_view SaveString(std::string&& text, HttpTransactionId id) override;
    net::Data SaveTemporaryBuffer(std::vector<std::uint8_t>&& buffer) override;
    std::string_view SaveTemporaryString(std::string&& text) override;

    // An id without a record changes nothing.
    void Release(HttpTransactionId id);
    void ClearBufferList() noexcept;

    // Empty for an id without a record or a slot out of range.
    net::Data Get(HttpTransactionId id, net::Direction direction, common::HttpBuffer buffer) const noexcept;
    const std::vector<HttpMatchValue>& GetMatchValues(HttpTransactionId id) const noexcept;
    void AddMatchValue(HttpTransactionId id, HttpMatchValue&& value);

    const std::vector<net::Data>& GetBufferList() const noexcept { return bufferList_; }
    const std::vector<std::uint32_t>& GetBufferIds() const noexcept { return bufferIds_; }

private:
    TransactionBuffers& Record(HttpTransactionId id);

    std::vector<net::Data> bufferList_;
    boost::container::flat_map<HttpTransactionId, TransactionBuffers> transactions_;
    std::vector<std::vector<std::uint8_t>> temporaryBuffers_;
    std::forward_list<std::string> temporaryStrings_;
    std::vector<std::uint32_t> bufferIds_;
};

}  // namespace parsers
