// The TLS dissector, and through it the record and handshake parser, over one connection.
//
// Input: an options byte (bit 0 skip malformed payloads, bit 1 a small buffer limit), then
// records of a 2-byte big-endian header and a payload: bit 15 of the header is the direction
// (set: server to client), bits 0-14 the payload length (cut to what is left). The flow harness
// copies each payload into its own allocation that is freed after the call, so a view kept past
// it shows under ASan.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "classifier/dissector.h"
#include "dissectors/tls/dissector.h"
#include "fuzz/fuzz_records.h"
#include "tests/support/dissector_flow.h"

namespace {

constexpr std::uint8_t kSkipMalformed = 0x1;
constexpr std::uint8_t kSmallLimit = 0x2;
constexpr std::uint64_t kSmallBufferLimit = 64;

int Matcher(const char* url, std::uint32_t length, const char*, std::uint32_t, std::uint32_t* id, void*) {
    const std::string_view name(url, length);
    if (name.ends_with(".broken")) return -1;
    if (name.empty() || name.front() != 'w') return -6;
    *id = static_cast<std::uint32_t>(name.size());
    return 0;
}

const qarvo3::CasbClassifier::Ptr& Classifier() {
    static const auto casb = std::make_shared<qarvo3::CasbClassifier>(&Matcher, nullptr, nullptr);
    return casb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t options = data[0];
    qarvo3::tls::Config config;
    config.skip_malformed_packet = (options & kSkipMalformed) != 0;
    if ((options & kSmallLimit) != 0) config.buffer_size_limit = kSmallBufferLimit;
    const qarvo3::tls::Dissector dissector(config, Classifier(), nullptr);
    qarvo3::testing::DissectorFlow flow(dissector);
    const qarvo3::ClassificationResult& result = flow.Classification();

    net::Data in(data + 1, size - 1);
    qarvo_fuzz::Record record;
    while (qarvo_fuzz::NextRecord(in, record)) {
        const auto direction = record.response ? net::Direction::Response : net::Direction::Request;
        const qarvo3::Result r = flow.Feed(direction, record.payload);
        const auto& state = flow.StateAs<qarvo3::tls::ParserContext>();
        // What the flow reports must stay consistent whatever the bytes.
        if (state.alpn_protocol && *state.alpn_protocol != 3 && *state.alpn_protocol != 4) std::abort();
        if (result.protocols.empty() == state.reported) std::abort();
        if (result.protocols.size() > 2) std::abort();
        if (r == qarvo3::Result::Finished) break;
    }
    return 0;
}
