// The four line dissectors (FTP, SMTP, IMAP, POP3) over one flow, both directions, cut wherever
// the input says.
//
// Input: an options byte, then records of fuzz_records.h (direction and payload). Options: bits
// 0-1 choose the dissector; bit 2 raises the packet limit to 255 so that long exchanges are
// explored; bit 3 sets a short line length (16 bytes where the dissector has the setting). Each
// payload is handed over in an allocation of its own size (the flow harness), so a view kept past
// its call shows under ASan. A dissector must never fail, and a flow it finishes reports exactly
// its own protocol.
#include <any>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "dissectors/ftp/dissector.h"
#include "dissectors/imap/dissector.h"
#include "dissectors/pop3/dissector.h"
#include "dissectors/smtp/dissector.h"
#include "fuzz/fuzz_records.h"
#include "tests/support/dissector_flow.h"

namespace {

using namespace qarvo3;

template <class D>
std::unique_ptr<IDissector> Make(std::uint8_t options) {
    typename D::Config config;
    if (options & 0x4) config.max_packets_to_scan = 255;
    if (options & 0x8) config.max_line_length = 16;
    return std::make_unique<D>(config, nullptr);
}

std::unique_ptr<IDissector> MakeDissector(std::uint8_t options) {
    switch (options & 0x3) {
        case 0: return Make<ftp::Dissector>(options);
        case 1: return Make<smtp::Dissector>(options);
        case 2: return Make<imap::Dissector>(options);
        default: return Make<pop3::Dissector>(options);
    }
}

void RunFlow(const IDissector& dissector, std::span<const std::uint8_t> in) {
    testing::DissectorFlow flow(dissector);
    qarvo_fuzz::Record record;
    while (qarvo_fuzz::NextRecord(in, record)) {
        const Result result =
            flow.Feed(record.response ? net::Direction::Response : net::Direction::Request, record.payload);
        if (result == Result::Failed) std::abort();
        if (testing::EndsDissection(result)) break;
    }
    const ClassificationResult& outcome = flow.Classification();
    const bool finished = flow.Last() == Result::Finished;
    if (finished != !outcome.protocols.empty()) std::abort();
    if (finished && (outcome.protocols.size() != 1 || outcome.protocols[0] != dissector.GetProtocolId())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::unique_ptr<IDissector> dissector = MakeDissector(data[0]);
    RunFlow(*dissector, std::span(data + 1, size - 1));
    return 0;
}
