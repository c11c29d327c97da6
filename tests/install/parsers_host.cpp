// A C++ host of the installed HTTP parser headers (each of them included, so a header they need
// that was not installed fails here): a parser from the exported factory reads one request line.
#include <cstdio>
#include <string>
#include <string_view>

#include "http_parsers/src/http1_parser.h"
#include "http_parsers/src/http_body_decompressor.h"
#include "http_parsers/src/http_buffer_holder.h"
#include "http_parsers/src/http_parser.h"

namespace {

class RequestLine : public parsers::HttpParserEventBase {
public:
    void OnHttpRequestLineEvent(std::string_view method, std::string_view, std::string_view,
                                std::string_view) override {
        method_ = method;
    }
    std::string method_;
};

}  // namespace

int main() {
    auto parser = parsers::CreateHttp1Parser(parsers::CreateHttpParserConfig(1024, 0), {1024, 1024, 1024}, nullptr);
    if (!parser) return 1;
    static const char request[] = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    parsers::HttpBufferHolder buffers;
    RequestLine event;
    parser->ProcessRequestData(net::Data(reinterpret_cast<const std::uint8_t*>(request), sizeof request - 1),
                               buffers, event);
    std::printf("parsers host: method \"%s\"\n", event.method_.c_str());
    return event.method_ == "GET" ? 0 : 1;
}
