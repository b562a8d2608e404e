#pragma once

#include "Platform/Linux/Services/ServicesRequest.h"
#include "Platform/Services.h"

#include <string>
#include <string_view>

namespace cc::platform::linux_backend {

// The selection of a request, as the service methods read it: the paths under
// "NSFilenamesPboardType".
class FilenamesPasteboard final : public Pasteboard {
public:
    explicit FilenamesPasteboard(std::vector<std::string> paths) : paths_(std::move(paths)) {}
    PropertyList propertyListForType(const std::string& type) const override;

private:
    std::vector<std::string> paths_;
};

// Serves one request read off the services socket: decodes it, runs the service on
// `provider` (on the calling thread, which is the main thread) and returns the encoded reply
// with the service's error slot. A request that cannot be decoded, that was cut off at the
// size limit (`oversized`), or that arrives before a provider is set, gets an error reply and
// reaches no service.
// A status or show-preferences request goes to `instance` instead (an error reply without one).
std::string answerServiceRequest(ServicesProvider* provider, std::string_view bytes, bool oversized,
                                 const ServicesRequestLimits& limits = {}, InstanceRequestHandler* instance = nullptr);

} // namespace cc::platform::linux_backend
