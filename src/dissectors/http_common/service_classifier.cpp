#include "dissectors/http_common/service_classifier.h"

namespace qarvo3::http {

void ClassifyRequest(const CasbClassifier& casb, const RequestTarget& request, Scratch& scratch,
                     ClassificationResult& result, const utils::LoggerPtr& logger, std::string_view dissector) {
    if (request.uri.empty() || request.host.empty()) return;
    ServiceId id = 0;
    Result answer = casb.ClassifyHttp(request.uri, request.host, request.referer, id, scratch.buffer);
    if (answer == Result::NotFound && !request.referer.empty())
        answer = casb.ClassifyUrl(HttpReferer{}, request.referer, id);
    if (answer != Result::Success) return;
    if (!result.services.empty() && result.services.front() == id) return;
    QARVO_LOG(logger, 1u, "{} dissector detected service with ID {}.", dissector, id);
    result.SetService(id);
}

}  // namespace qarvo3::http
