// The HTTP/1.x parser and dissector over one connection.
//
// Input: records of a 2-byte big-endian header and a payload: bit 15 of the header is the
// direction (set: server to client), bits 0-14 the payload length (cut to what is left). Each
// record is one chunk; between chunks the completed transactions are released as a dissector
// does. Every view an event receives, and the views a flow keeps, are read, so a view that
// outlives its text shows under ASan.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "classifier/dissector.h"
#include "dissectors/http1/http1.h"
#include "dissectors/http1/parser_context.h"
#include "fuzz/fuzz_records.h"
#include "http_parsers/src/http_buffer_holder.h"
#include "http_parsers/src/http_parser.h"
#include "tests/support/dissector_flow.h"

namespace {

constexpr std::size_t kFieldSizeLimit = 18000;
constexpr std::size_t kBodyLimit = 100000;

volatile std::uint8_t sink;

void Touch(std::string_view text) {
    std::uint8_t sum = 0;
    for (const char c : text) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    sink = sum;
}
void Touch(net::Data data) { Touch(net::AsText(data)); }

// Reads every view an event hands over; events without one are the base's.
class TouchingEvent final : public parsers::HttpParserEventBase {
public:
    void OnHttpRequestLineEvent(std::string_view a, std::string_view b, std::string_view c, std::string_view d) override {
        Touch(a), Touch(b), Touch(c), Touch(d);
    }
    void OnHttpResponseLineEvent(std::string_view a, std::string_view b, std::string_view c) override {
        Touch(a), Touch(b), Touch(c);
    }
    void OnHttpRequestHeaderDataEvent(std::string_view a) override { Touch(a); }
    void OnHttpResponseHeaderDataEvent(std::string_view a) override { Touch(a); }
    void OnHttpUserAgentEvent(std::string_view a) override { Touch(a); }
    void OnHttpCookieEvent(std::string_view a) override { Touch(a); }
    void OnHttpSetCookieEvent(std::string_view a) override { Touch(a); }
    void OnHttpHostnameEvent(std::string_view a, std::string_view b) override { Touch(a), Touch(b); }
    void OnHttpUriPathEvent(std::string_view a) override { Touch(a); }
    void OnHttpRefererEvent(std::string_view a) override { Touch(a); }
    void OnHttpRequestHeadersEvent(std::string_view a) override { Touch(a); }
    void OnHttpResponseHeadersEvent(std::string_view a) override { Touch(a); }
    void OnHttpRequestBodyDataEvent(net::Data a) override { Touch(a); }
    void OnHttpResponseBodyDataEvent(net::Data a) override { Touch(a); }
    void OnHttpRequestHeaderNamesEvent(std::string_view a) override { Touch(a); }
    void OnHttpResponseHeaderNamesEvent(std::string_view a) override { Touch(a); }
};

int MatchExample(const char* url, std::uint32_t urlLength, const char*, std::uint32_t, std::uint32_t* id, void*) {
    if (std::string_view(url, urlLength).find("example") == std::string_view::npos) return -6;
    *id = 7;
    return 0;
}

void ReleaseCompleted(parsers::IHttpParser& parser, parsers::HttpBufferHolder& holder) {
    for (const parsers::CompletedTransaction& done : parser.GetCompletedTransactions()) holder.Release(done.id);
    parser.ReleaseTransactions();
    holder.ClearBufferList();
}

void RunParser(net::Data in) {
    auto parser = parsers::CreateHttp1Parser(parsers::CreateHttpParserConfig(kFieldSizeLimit, 0),
                                             {kFieldSizeLimit, kBodyLimit, kBodyLimit}, nullptr);
    parsers::HttpBufferHolder holder;
    TouchingEvent event;
    qarvo_fuzz::Record record;
    while (qarvo_fuzz::NextRecord(in, record)) {
        ReleaseCompleted(*parser, holder);
        if (!record.response) {
            parser->ProcessRequestData(record.payload, holder, event);
        } else {
            parser->ProcessResponseData(record.payload, holder, event);
        }
    }
}

struct SharedDissector {
    SharedDissector()
        : casb(std::make_shared<qarvo3::CasbClassifier>(&MatchExample, nullptr, nullptr)),
          dissector(qarvo3::http1::kDefaultFieldSizeLimit, casb, nullptr) {}
    qarvo3::CasbClassifier::Ptr casb;
    qarvo3::http1::Dissector dissector;
};

// Each payload from its own exact-size copy (the harness's), so a view the flow keeps past its
// payload shows under ASan when the views are read below.
void RunDissector(net::Data in) {
    static SharedDissector shared;
    qarvo3::testing::DissectorFlow flow(shared.dissector);
    qarvo_fuzz::Record record;
    while (qarvo_fuzz::NextRecord(in, record) && !flow.Classification().IsFinal()) {
        const auto direction = record.response ? net::Direction::Response : net::Direction::Request;
        const qarvo3::Result answer = flow.Feed(direction, record.payload);
        const auto& state = flow.StateAs<qarvo3::http1::ParserContext>();
        Touch(state.uri), Touch(state.host), Touch(state.referer);
        if (answer != qarvo3::Result::Success) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const net::Data in(data, size);
    RunParser(in);
    RunDissector(in);
    return 0;
}
