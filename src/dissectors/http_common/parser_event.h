#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "classifier/classification_result.h"
#include "dissectors/http_common/browser_detector.h"
#include "dissectors/http_common/service_classifier.h"
#include "foundation/log_text.h"
#include "foundation/logger.h"
#include "http_parsers/src/http_parser.h"
#include "hyperscan/hyperscan.h"
#include "services/casb_classifier.h"

namespace qarvo3::http {

// Turns what the parser reports during one Dissect call into the flow's classification, as both
// HTTP dissectors do: a request's URI, host and referer go to the cloud-service classifier, its
// user agent to the browser detector. Lives on the stack for that call only and owns nothing.
// Every other event is accepted and ignored.
//
// Events derives from it over its flow's Context, gives the start events of its version and, to
// this adapter:
//   kDissectorWord  the dissector named in the messages
//   Current()       the texts (uri, host, referer) of the request the events belong to
//   Stream()        the stream named in the messages, or none
//   OnRequestLine() what else a request line tells, after its URI is kept
template <class Events, class Context>
class ParserEventAdapter : public parsers::HttpParserEventBase, private utils::LoggerProviderRef {
public:
    ParserEventAdapter(const utils::LoggerPtr& logger, const HyperscanScanner& browser_scanner,
                       const CasbClassifier& casb, Context& context, ClassificationResult& result,
                       Scratch& scratch) noexcept
        : utils::LoggerProviderRef(logger),
          context_(context),
          browser_scanner_(browser_scanner),
          casb_(casb),
          result_(result),
          scratch_(scratch) {}

    void OnHttpRequestLineEvent(std::string_view, std::string_view, std::string_view normalized_uri,
                                std::string_view) final {
        LogExtracted("uri", LogUri{normalized_uri});
        auto& request = Self().Current();
        request.uri = normalized_uri;
        Self().OnRequestLine();
        Classify(request);
    }

    void OnHttpHostnameEvent(std::string_view, std::string_view normalized_host) final {
        LogExtracted("hostname", LogText{normalized_host});
        auto& request = Self().Current();
        request.host = normalized_host;
        Classify(request);
    }

    void OnHttpRefererEvent(std::string_view referer) final {
        LogExtracted("referer", LogUri{referer});
        auto& request = Self().Current();
        request.referer = referer;
        Classify(request);
    }

    void OnHttpUserAgentEvent(std::string_view user_agent) final {
        DetectBrowser(browser_scanner_, user_agent, scratch_, result_, GetLogger(), Events::kDissectorWord,
                      Self().Stream());
    }

protected:
    Context& context_;

private:
    Events& Self() noexcept { return static_cast<Events&>(*this); }
    const Events& Self() const noexcept { return static_cast<const Events&>(*this); }

    template <class Text>
    void LogExtracted(std::string_view what, const Text& text) const {
        if (const std::optional<std::uint32_t> stream = Self().Stream()) {
            QARVO_LOG(GetLogger(), 1u, "{} dissector extracted {} '{}' from stream {}.", Events::kDissectorWord, what,
                      text, *stream);
        } else {
            QARVO_LOG(GetLogger(), 1u, "{} dissector extracted {} '{}'.", Events::kDissectorWord, what, text);
        }
    }

    // Asks the cloud-service classifier about the request once its URI and host are known.
    template <class Request>
    void Classify(const Request& request) const {
        ClassifyRequest(casb_, {request.uri, request.host, request.referer}, scratch_, result_, GetLogger(),
                        Events::kDissectorWord);
    }

    const HyperscanScanner& browser_scanner_;
    const CasbClassifier& casb_;
    ClassificationResult& result_;
    Scratch& scratch_;
};

}  // namespace qarvo3::http
