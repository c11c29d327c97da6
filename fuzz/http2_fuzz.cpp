// The HTTP/2 frame parser with its header decoders, and the http2 dissector, over one connection.
//
// Input: records of a 2-byte big-endian header and a payload: bit 15 of the header is the
// direction (set: server to client), bits 0-14 the payload length (cut to what is left). Each
// record is one chunk, so chunks cut frames and header blocks anywhere; between chunks the
// completed streams are released as a dissector does. Every view an event receives, and the
// views the dissector keeps per stream, are read, so a view that outlives its text shows under
// ASan.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "dissectors/http2/dissector.h"
#include "dissectors/http2/parser_context.h"
#include "fuzz/fuzz_records.h"
#include "fuzz/touching_event.h"
#include "http_parsers/src/http_buffer_holder.h"
#include "http_parsers/src/http_parser.h"
#include "tests/support/dissector_flow.h"

namespace {

constexpr std::size_t kFieldSizeLimit = 18000;
constexpr std::size_t kBodyLimit = 100000;

using qarvo_fuzz::Touch;
using qarvo_fuzz::TouchingEvent;


void RunParser(net::Data in) {
    // Bodies are inflated here, unlike in the dissector, so the inflaters are fuzzed too.
    auto parser = parsers::CreateHttp2Parser({kFieldSizeLimit, kBodyLimit, kBodyLimit}, nullptr);
    parsers::HttpBufferHolder holder;
    TouchingEvent event;
    qarvo_fuzz::Record record;
    while (qarvo_fuzz::NextRecord(in, record)) {
        for (const parsers::CompletedTransaction& done : parser->GetCompletedTransactions()) holder.Release(done.id);
        parser->ReleaseTransactions();
        holder.ClearBufferList();
        if (record.response)
            parser->ProcessResponseData(record.payload, holder, event);
        else
            parser->ProcessRequestData(record.payload, holder, event);
    }
}

void RunDissector(net::Data in) {
    static qarvo_fuzz::ClassifyingDissector<qarvo3::http2::Dissector> harness(qarvo3::http2::kDefaultFieldSizeLimit);
    qarvo3::testing::DissectorFlow flow(harness.dissector);
    qarvo_fuzz::Record record;
    while (qarvo_fuzz::NextRecord(in, record)) {
        const auto direction = record.response ? net::Direction::Response : net::Direction::Request;
        const qarvo3::Result answer = flow.Feed(direction, record.payload);
        for (const auto& [id, request] : flow.StateAs<qarvo3::http2::ParserContext>().requests)
            Touch(request.uri), Touch(request.host), Touch(request.referer);
        if (qarvo3::testing::EndsDissection(answer)) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const net::Data in(data, size);
    RunParser(in);
    RunDissector(in);
    return 0;
}
