#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cc::platform {

inline constexpr const char* filenamesPboardType = "NSFilenamesPboardType";

// The service pasteboard handed to a service call: property lists stored by type.
class Pasteboard {
public:
    // A list of strings, or something else that the reader rejects.
    using PropertyList = std::variant<std::monostate, std::vector<std::string>, std::string>;
    virtual ~Pasteboard() = default;
    virtual PropertyList propertyListForType(const std::string& type) const = 0;
};

// Answers the file-manager service requests on the main thread. `error` is the out-parameter:
// filled with a message on failure, left untouched on success.
class ServicesProvider {
public:
    virtual ~ServicesProvider() = default;
    virtual void performService(const std::string& selector, const Pasteboard& pasteboard, const std::string& userData,
                                std::optional<std::string>& error) = 0;
};

// What the running app answers about itself, on the main thread: a report of its state for the
// status command, and bringing its preferences window to the front when it is started again.
class InstanceRequestHandler {
public:
    virtual ~InstanceRequestHandler() = default;
    // The report: one JSON object, as text.
    virtual std::string statusReport() = 0;
    virtual void showPreferences() = 0;
};

} // namespace cc::platform
