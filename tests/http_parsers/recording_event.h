/*
 * Turns parser callbacks into lines of text, so that a test can compare a whole sequence of events
 * at once. Each callback appends one line to a single list, so the order of the lines is the order
 * of the calls, requests and responses mixed. Values are copied out of the views during the
 * callback, so the record does not depend on how long the parser keeps its buffers. Body bytes go
 * to one string per direction, and the line gives just their number.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http_parsers/src/http_parser.h"

namespace qarvo3::testing {

// Writes every parser event down as one line of text, for tests that compare event sequences.
class RecordingEvent : public parsers::HttpParserEventBase {
public:
    // Only the two start lines carry a transaction id; a later line has to be placed by its
    // position.
    std::vector<std::string> events;
    // Bodies of successive requests are joined here with no mark between them.
    std::string requestBody;
    std::string responseBody;

    // The recorded lines that begin with prefix.
    std::vector<std::string> With(std::string_view prefix) const {
        // An empty prefix selects every line. "RequestHeader" selects both RequestHeaderData and
        // RequestHeaders lines, so a prefix should be long enough to tell them apart.
        std::vector<std::string> out;
        for (const std::string& e : events)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }

    void OnHttpRequestStartEvent(parsers::HttpTransactionId id, std::size_t offset) override {
        Add("RequestStart " + std::to_string(id) + " " + std::to_string(offset));
    }
    void OnHttpResponseStartEvent(parsers::HttpTransactionId id, std::size_t offset) override {
        Add("ResponseStart " + std::to_string(id) + " " + std::to_string(offset));
    }
    void OnHttpRequestLineEvent(std::string_view method, std::string_view uri, std::string_view normalizedUri,
                                std::string_view protocol) override {
        Add("RequestLine " + Join({method, uri, normalizedUri, protocol}));
    }
    void OnHttpResponseLineEvent(std::string_view protocol, std::string_view status, std::string_view message) override {
        Add("ResponseLine " + Join({protocol, status, message}));
    }
    // Records that the event came, not its text.
    void OnHttpRequestHeaderDataEvent(std::string_view) override { Add("RequestHeaderData"); }
    void OnHttpResponseHeaderDataEvent(std::string_view) override { Add("ResponseHeaderData"); }
    void OnHttpUserAgentEvent(std::string_view userAgent) override { Add("UserAgent " + std::string(userAgent)); }
    void OnHttpCookieEvent(std::string_view cookie) override { Add("Cookie " + std::string(cookie)); }
    void OnHttpSetCookieEvent(std::string_view setCookie) override { Add("SetCookie " + std::string(setCookie)); }
    void OnHttpHostnameEvent(std::string_view host, std::string_view normalizedHost) override {
        Add("Hostname " + Join({host, normalizedHost}));
    }
    void OnHttpUriPathEvent(std::string_view path) override { Add("UriPath " + std::string(path)); }
    void OnHttpRefererEvent(std::string_view referer) override { Add("Referer " + std::string(referer)); }
    void OnHttpRequestHeadersEvent(std::string_view headers) override { Add("RequestHeaders " + std::string(headers)); }
    void OnHttpResponseHeadersEvent(std::string_view headers) override {
        Add("ResponseHeaders " + std::string(headers));
    }
    void OnHttpRequestBodyDataEvent(net::Data body) override {
        // A body of 10 bytes that comes as 4 and 6 gives "RequestBody 4" and "RequestBody 6", so
        // the way it was cut shows in the lines.
        Add("RequestBody " + std::to_string(body.size()));
        requestBody += net::AsText(body);
    }
    void OnHttpResponseBodyDataEvent(net::Data body) override {
        Add("ResponseBody " + std::to_string(body.size()));
        responseBody += net::AsText(body);
    }
    // This and the events below share one line without values: a test can count them and see where
    // they fall, but not tell them apart.
    void OnHttp2FrameTypeEvent(std::uint8_t) override { Add("Http2"); }
    void OnHttp2ErrorCodeEvent(std::uint32_t) override { Add("Http2"); }
    void OnHttp2PriorityWeightEvent(std::uint8_t) override { Add("Http2"); }
    void OnHttp2WindowUpdateEvent(std::uint32_t) override { Add("Http2"); }
    void OnHttp2HeaderTableSizeEvent(std::uint32_t) override { Add("Http2"); }
    void OnHttp2SettingEvent(std::uint16_t, std::uint32_t) override { Add("Http2"); }
    void OnHttpRequestHeaderNamesEvent(std::string_view) override { Add("Http2"); }
    void OnHttpResponseHeaderNamesEvent(std::string_view) override { Add("Http2"); }

private:
    void Add(std::string line) { events.push_back(std::move(line)); }
    // Joins with '|' and keeps empty parts, so the position of a value tells which it is: {"a",
    // "", "c"} gives "a||c".
    static std::string Join(std::initializer_list<std::string_view> parts) {
        std::string out;
        // A flag rather than a look at whether `out` is empty: with an empty first part, {"", "b"}
        // has to give "|b", not "b".
        bool first = true;
        for (const std::string_view p : parts) {
            if (!first) out += '|';
            out += p;
            first = false;
        }
        return out;
    }
};

}  // namespace qarvo3::testing
