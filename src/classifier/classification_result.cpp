/*
 * Collects what is learned of a flow and raises a change bit when an entry is written; a
 * provisional protocol stays last in the list until AddProtocol or Finish settles it.
 */
#include "classifier/classification_result.h"

namespace qarvo3 {

void ClassificationResult::AddProtocol(ProtocolId id) {
    if (provisional_protocol) {
        const bool confirmed = *provisional_protocol == id;
        provisional_protocol.reset();
        if (confirmed) return;
        protocols.pop_back();
    }
    protocols.push_back(id);
    flags |= kProtocolsChanged;
}

void ClassificationResult::AddProvisionalProtocol(ProtocolId id) {
    // Must run before the mark is set: otherwise AddProtocol would take id as confirmed and append
    // nothing.
    AddProtocol(id);
    provisional_protocol = id;
}

void ClassificationResult::SetService(ServiceId id) {
    // Only the front is compared: with services {7, 9}, SetService(7) keeps the 9 and raises no
    // bit.
    if (!services.empty() && services.front() == id) return;
    services.assign(1, id);
    flags |= kServicesChanged;
}

void ClassificationResult::AddService(ServiceId id) {
    services.push_back(id);
    flags |= kServicesChanged;
}

void ClassificationResult::SetClientApplication(ApplicationId id) {
    client_application = id;
    flags |= kClientAppsChanged;
}

void ClassificationResult::SetServerApplication(ApplicationId id) {
    server_application = id;
    flags |= kServerAppsChanged;
}

void ClassificationResult::Finish() {
    if (protocols.empty()) AddProtocol(0);
    if (services.empty()) AddService(0);
    if (!client_application) SetClientApplication(0);
    if (!server_application) SetServerApplication(0);
    flags |= kClassified | kOffloaded;
    // The provisional entry stays in the list; a later AddProtocol appends after it.
    provisional_protocol.reset();
}

}  // namespace qarvo3
