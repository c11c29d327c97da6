#include "http_parsers/src/http_buffer_holder.h"

namespace parsers {

namespace {
const std::vector<HttpMatchValue> kNoMatchValues;
}  // namespace

HttpBufferHolder::TransactionBuffers& HttpBufferHolder::Record(HttpTransactionId id) {
    // A bisection; an absent id gets its record built in place at its ordered place.
    return transactions_.try_emplace(id).first->second;
}

std::string_view HttpBufferHolder::SaveString(std::string&& text, HttpTransactionId id) {
    return Record(id).strings.emplace_front(std::move(text));
}

net::Data HttpBufferHolder::SaveTemporaryBuffer(std::vector<std::uint8_t>&& buffer) {
    temporaryBuffers_.push_back(std::move(buffer));
    return temporaryBuffers_.back();
}

std::string_view HttpBufferHolder::SaveTemporaryString(std::string&& text) {
    return temporaryStrings_.emplace_front(std::move(text));
}

void HttpBufferHolder::Release(HttpTransactionId id) {
    transactions_.erase(id);
    // A connection between requests keeps no room for records: it usually holds one at a time,
    // and an idle keep-alive connection would hold the room for nothing.
    if (transactions_.empty()) transactions_.shrink_to_fit();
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
