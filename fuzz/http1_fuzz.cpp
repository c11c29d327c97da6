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
#include "dissectors/http1/dissector.h"
#include "dissectors/http1/parser_context.h"
#include "fuzz/fuzz_records.h"
#include "fuzz/touching_event.h"
#include "http_parsers/src/http_buffer_holder.h"
#include "http_parsers/src/http_parser.h"
#include "tests/support/dissector_flow.h"

namespace {

using qarvo_fuzz::Touch;
using qarvo_fuzz::TouchingEvent;

constexpr std::size_t kFieldSizeLimit = 18000;
constexpr std::size_t kBodyLimit = 100000;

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

// Each payload from its own exact-size copy (the harness's), so a view the flow keeps past its
// payload shows under ASan when the views are read below.
void RunDissector(net::Data in) {
    static qarvo_fuzz::ClassifyingDissector<qarvo3::http1::Dissector> shared(qarvo3::http1::kDefaultFieldSizeLimit);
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
