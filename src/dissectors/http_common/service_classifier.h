#pragma once

#include <string_view>

#include "classifier/classification_result.h"
#include "foundation/logger.h"
#include "hyperscan/hyperscan.h"
#include "services/casb_classifier.h"

namespace qarvo3::http {

// What the HTTP dissectors know of one request for the cloud-service classifier.
struct RequestTarget {
    std::string_view uri;
    std::string_view host;
    std::string_view referer;
};

// The service rule both HTTP dissectors apply once a request's URI and host are known: the
// request's service, else the referer's; a service already first in the result changes nothing.
// dissector names the writer in the message.
void ClassifyRequest(const CasbClassifier& casb, const RequestTarget& request, Scratch& scratch,
                     ClassificationResult& result, const utils::LoggerPtr& logger, std::string_view dissector);

}  // namespace qarvo3::http
