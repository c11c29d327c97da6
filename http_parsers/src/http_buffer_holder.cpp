#include "http_parsers/src/http_buffer_holder.h"

#include <utility>

namespace parsers {

namespace {
const std::vector<HttpMatchValue> kNoMatchValues;
}  // namespace

HttpBufferHolder::HttpBufferHolder(HttpBufferHolder&& other) noexcept
    : bufferList_(std::move(other.bufferList_)),
      transactions_(std::move(other.transactions_)),
      temporaryBuffers_(std::move(other.temporaryBuffers_)),
      temporaryStrings_(std::move(other.temporaryStrings_)),
      bufferIds_(std::move(other.bufferIds_)) {
    other.bufferList_.clear();
    other.transactions_.clear();
    other.temporaryBuffers_.clear();
    other.temporaryStrings_.clear();
    other.bufferIds_.clear();
}

HttpBufferHolder& HttpBufferHolder::operator=(HttpBufferHolder&& other) noexcept {
    if (this != &other) {
        bufferList_ = std::exchange(other.bufferList_, {});
        transactions_ = std::exchange(other.transactions_, {});
        temporaryBuffers_ = std::exchange(other.temporaryBuffers_, {});
        temporaryStrings_ = std::exchange(other.temporaryStrings_, {});
        bufferIds_ = std::exchange(other.bufferIds_, {});
    }
    return *this;
}

HttpBufferHolder::TransactionBuffers& HttpBufferHolder::Record(HttpTransactionId id) {
    // flat_map's lower_bound is a bisection; an absent id gets its record at its ordered place.
    auto it = transactions_.lower_bound(id);
    if (it == transactions_.end() || it->first != id) it = transactions_.emplace_hint(it, id, TransactionBuffers{});
    return it->second;
}

std::string_view HttpBufferHolder::SaveString(std::string&& text, HttpTransactionId id) {
    std::deque<std::string>& strings = Record(id).strings;
    strings.push_back(std::move(text));
    return strings.back();
}

net::Data HttpBufferHolder::SaveTemporaryBuffer(std::vector<std::uint8_t>&& buffer) {
    temporaryBuffers_.push_back(std::move(buffer));
    return temporaryBuffers_.back();
}

std::string_view HttpBufferHolder::SaveTemporaryString(std::string&& text) {
    temporaryStrings_.push_back(std::move(text));
    return temporaryStrings_.back();
}

void HttpBufferHolder::Release(HttpTransactionId id) {
    if (auto it = transactions_.find(id); it != transactions_.end()) transactions_.erase(it);
}

void HttpBufferHolder::ClearBufferList() noexcept {
    temporaryBuffers_.clear();
    temporaryStrings_.clear();
    bufferList_.clear();
    bufferIds_.clear();
}

net::Data HttpBufferHolder::Get(HttpTransactionId id, net::Direction direction,
                                common::HttpBuffer buffer) const noexcept {
    const auto index = static_cast<std::size_t>(buffer);
    if (index >= common::kHttpBufferCount) return {};
    const auto it = transactions_.find(id);
    if (it == transactions_.end()) return {};
    const Buffers& buffers =
        direction == net::Direction::Request ? it->second.requestBuffers : it->second.responseBuffers;
    return buffers[index];
}

const std::vector<HttpMatchValue>& HttpBufferHolder::GetMatchValues(HttpTransactionId id) const noexcept {
    const auto it = transactions_.find(id);
    return it == transactions_.end() ? kNoMatchValues : it->second.matchValues;
}

void HttpBufferHolder::AddMatchValue(HttpTransactionId id, HttpMatchValue&& value) {
    Record(id).matchValues.push_back(std::move(value));
}

}  // namespace parsers
