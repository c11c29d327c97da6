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
#include "fuzz/touching_event.h"
#include "http_parsers/src/http_buffer_holder.h"
#include "http_parsers/src/http_parser.h"

namespace {

constexpr std::size_t kFieldSizeLimit = 18000;
constexpr std::size_t kBodyLimit = 100000;

using qarvo_fuzz::Touch;
using qarvo_fuzz::MatchExample;
using qarvo_fuzz::TouchingEvent;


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
