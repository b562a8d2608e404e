#include "Platform/Linux/Services/ServiceRequestAnswer.h"

#include "Platform/Log.h"

namespace cc::platform::linux_backend {

Pasteboard::PropertyList FilenamesPasteboard::propertyListForType(const std::string& type) const
{
    if (type == filenamesPboardType) {
        return paths_;
    }
    return std::monostate{};
}

std::string answerServiceRequest(ServicesProvider* provider, std::string_view bytes, bool oversized,
                                 const ServicesRequestLimits& limits, InstanceRequestHandler* instance)
{
    if (oversized) {
        logWarning(LogCategory::services, [&] {
            return "service request refused: larger than " + std::to_string(limits.maxRequestSize) + " bytes";
        });
        return encodeReply(requestTooLargeMessage(limits));
    }
    auto decoded = decodeRequest(bytes, limits);
    if (const auto* failure = std::get_if<RequestError>(&decoded)) {
        logWarning(LogCategory::services, [&] { return "service request refused: " + failure->message; });
        return encodeReply(failure->message);
    }
    auto& request = std::get<ServicesRequest>(decoded);
    if (isInstanceRequest(request.service)) {
        if (instance == nullptr) {
            return encodeReply(std::string("Corvena Connect is not ready for requests yet."));
        }
        logDebug(LogCategory::services, [&] { return "request: " + request.service; });
        if (request.service == statusRequest) {
            return encodeReportReply(instance->statusReport());
        }
        instance->showPreferences();
        return encodeReply(std::nullopt);
    }
    logDebug(LogCategory::services, [&] {
        return "service " + request.service + " for " + std::to_string(request.paths.size()) + " path(s)";
    });
    if (provider == nullptr) {
        return encodeReply(std::string("Corvena Connect is not ready for service requests yet."));
    }
    const FilenamesPasteboard pasteboard(std::move(request.paths));
    std::optional<std::string> error;
    provider->performService(*selectorForService(request.service), pasteboard, std::string(), error);
    return encodeReply(error);
}

} // namespace cc::platform::linux_backend
