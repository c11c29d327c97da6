#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/logger.h"
#include "qarvo3.h"
#include "foundation/result.h"

namespace qarvo3 {

// Tags choosing the question of ClassifyUrl; they differ only in the error message.
struct HttpReferer {};
struct TlsSni {};

// Asks the host's matcher which cloud service an address belongs to. Shared by all workers;
// the host's matcher must be callable from several threads at once.
class CasbClassifier : private utils::LoggerProvider {
public:
    using Ptr = std::shared_ptr<CasbClassifier>;

    CasbClassifier(qarvo_casb_match_callback_t matcher, void* user_data, utils::LoggerPtr logger);

    // Success (id written), NotFound (no service) or Failed (the matcher reported an error).
    // A URL that begins with "/" is matched as "http://" + host + URL, built in buffer.
    Result ClassifyHttp(std::string_view url, std::string_view host, std::string_view referer, ServiceId& id,
                        std::string& buffer) const;
    Result ClassifyUrl(HttpReferer, std::string_view referer, ServiceId& id) const;
    Result ClassifyUrl(TlsSni, std::string_view server_name, ServiceId& id) const;

    // The host part of a referer's authority: no scheme, user information, port, path,
    // query or fragment; a bracketed IPv6 literal is kept whole.
    static std::string_view RefererDomain(std::string_view referer) noexcept;

private:
    qarvo_casb_match_callback_t matcher_;
    void* user_data_;
};

}  // namespace qarvo3
