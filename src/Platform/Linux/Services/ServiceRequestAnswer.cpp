#include "Platform/Linux/Services/ServiceRequestAnswer.h"

namespace cc::platform::linux_backend {

Pasteboard::PropertyList FilenamesPasteboard::propertyListForType(const std::string& type) const
{
    if (type == filenamesPboardType) {
        return paths_;
    }
    return std::monostate{};
}

std::string answerServiceRequest(ServicesProvider* provider, std::string_view bytes, bool oversized,
                                 const ServicesRequestLimits& limits)
{
    if (oversized) {
        return encodeReply(requestTooLargeMessage(limits));
    }
    auto decoded = decodeRequest(bytes, limits);
    if (const auto* failure = std::get_if<RequestError>(&decoded)) {
        return encodeReply(failure->message);
    }
    auto& request = std::get<ServicesRequest>(decoded);
    if (provider == nullptr) {
        return encodeReply(std::string("Corvena Connect is not ready for service requests yet."));
    }
    const FilenamesPasteboard pasteboard(std::move(request.paths));
    std::optional<std::string> error;
    provider->performService(*selectorForService(request.service), pasteboard, std::string(), error);
    return encodeReply(error);
}

} // namespace cc::platform::linux_backend
