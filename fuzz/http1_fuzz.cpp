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

class TouchingEvent final : public parsers::IHttpParserEvent {
public:
    void OnHttpRequestStartEvent(parsers::HttpTransactionId, std::size_t) override {}
    void OnHttpResponseStartEvent(parsers::HttpTransactionId, std::size_t) override {}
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
    void OnHttp2FrameTypeEvent(std::uint8_t) override {}
    void OnHttp2ErrorCodeEvent(std::uint32_t) override {}
    void OnHttp2PriorityWeightEvent(std::uint8_t) override {}
    void OnHttp2WindowUpdateEvent(std::uint32_t) override {}
    void OnHttp2HeaderTableSizeEvent(std::uint32_t) override {}
    void OnHttp2SettingEvent(std::uint16_t, std::uint32_t) override {}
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

struct DissectorHarness {
    DissectorHarness()
        : casb(std::make_shared<qarvo3::CasbClassifier>(&MatchExample, nullptr, nullptr)),
          dissector(qarvo3::http1::kDefaultFieldSizeLimit, casb, nullptr) {
        dissector.AllocateScratch(scratch);
    }
    qarvo3::CasbClassifier::Ptr casb;
    qarvo3::http1::Dissector dissector;
    qarvo3::Scratch scratch;
};

void RunDissector(net::Data in) {
    static DissectorHarness harness;
    qarvo3::DissectorContext context = harness.dissector.CreateParserContext();
    qarvo3::ClassificationResult result;
    qarvo_fuzz::Record record;
    while (qarvo_fuzz::NextRecord(in, record) && !result.IsFinal()) {
        const auto direction = record.response ? net::Direction::Response : net::Direction::Request;
        qarvo3::PacketInfo packet{record.payload, direction, nullptr, 0};
        net::Data tunnel;
        qarvo3::DissectArguments arguments{&context, &tunnel, &result, &harness.scratch};
        const qarvo3::Result answer = harness.dissector.Dissect(packet, arguments);
        const auto& state = std::get<qarvo3::http1::ParserContext>(context);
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
