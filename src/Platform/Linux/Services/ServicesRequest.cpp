#include "Platform/Linux/Services/ServicesRequest.h"

#include "Platform/Portable/Utf8.h"

#include <algorithm>
#include <charconv>
#include <iomanip>
#include <ostream>

namespace cc::platform::linux_backend {

namespace {

constexpr std::string_view magic = "corvena-connect-services/1";
// Enough digits for any length the limits allow, and few enough that no value overflows.
constexpr std::size_t maxLengthDigits = 12;
// Characters of an unknown service's name that its error reply repeats.
constexpr std::size_t maxEchoedServiceName = 64;

void appendField(std::string& out, std::string_view field)
{
    out += std::to_string(field.size());
    out += ':';
    out += field;
    out += ',';
}

// Reads fields off the front of a message.
class FieldReader {
public:
    explicit FieldReader(std::string_view bytes) : rest_(bytes) {}

    std::optional<std::string_view> next()
    {
        const auto colon = rest_.find(':');
        if (colon == std::string_view::npos || colon == 0 || colon > maxLengthDigits) {
            return std::nullopt;
        }
        const std::string_view digits = rest_.substr(0, colon);
        if (digits.size() > 1 && digits[0] == '0') {
            return std::nullopt; // one spelling per length
        }
        std::size_t length = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
        if (error != std::errc() || end != digits.data() + digits.size()) {
            return std::nullopt;
        }
        const std::string_view after = rest_.substr(colon + 1);
        if (after.size() <= length || after[length] != ',') {
            return std::nullopt;
        }
        rest_ = after.substr(length + 1);
        return after.substr(0, length);
    }

    bool atEnd() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

RequestError malformed()
{
    return {"The request is not a Corvena Connect service request."};
}

} // namespace

bool isInstanceRequest(std::string_view name)
{
    return name == statusRequest || name == showPreferencesRequest;
}

std::optional<std::string> selectorForService(std::string_view name)
{
    for (const auto& entry : serviceSelectors) {
        if (name == entry.name) {
            return std::string(entry.selector);
        }
    }
    return std::nullopt;
}

std::string encodeRequest(const ServicesRequest& request)
{
    std::string out;
    appendField(out, magic);
    appendField(out, request.service);
    appendField(out, std::to_string(request.paths.size()));
    for (const auto& path : request.paths) {
        appendField(out, path);
    }
    return out;
}

std::string requestTooLargeMessage(const ServicesRequestLimits& limits)
{
    return "The request is larger than " + std::to_string(limits.maxRequestSize) + " bytes.";
}

std::variant<ServicesRequest, RequestError> decodeRequest(std::string_view bytes, const ServicesRequestLimits& limits)
{
    if (bytes.size() > limits.maxRequestSize) {
        return RequestError{requestTooLargeMessage(limits)};
    }
    FieldReader reader(bytes);
    const auto head = reader.next();
    const auto service = reader.next();
    const auto countText = reader.next();
    if (!head || *head != magic || !service || !countText) {
        return malformed();
    }
    std::size_t count = 0;
    const auto [end, error] = std::from_chars(countText->data(), countText->data() + countText->size(), count);
    if (error != std::errc() || end != countText->data() + countText->size() || countText->empty()
        || (countText->size() > 1 && (*countText)[0] == '0')) {
        return malformed();
    }
    if (count > limits.maxPaths) {
        return RequestError{"The request holds more than " + std::to_string(limits.maxPaths) + " paths."};
    }
    if (isInstanceRequest(*service)) {
        if (count != 0 || !reader.atEnd()) {
            return malformed();
        }
        return ServicesRequest{std::string(*service), {}};
    }
    if (!selectorForService(*service)) {
        // Named back in the reply only in part: the name is the peer's, up to the request's size.
        const auto shown = platform::prefixOfCharacters(*service, maxEchoedServiceName);
        return RequestError{"Corvena Connect offers no service named \"" + std::string(shown)
                            + (shown.size() < service->size() ? "…" : "") + "\"."};
    }
    ServicesRequest request{std::string(*service), {}};
    // Every path takes at least four bytes ("1:/,"), so a count the bytes cannot hold fails
    // below without reserving room for it first.
    request.paths.reserve(std::min(count, bytes.size() / 4));
    for (std::size_t i = 0; i < count; ++i) {
        const auto path = reader.next();
        if (!path) {
            return malformed();
        }
        if (path->find('\0') != std::string_view::npos) {
            return RequestError{"A path in the request holds a NUL byte."};
        }
        if (path->empty() || path->front() != '/') {
            return RequestError{"A path in the request is not absolute."};
        }
        request.paths.emplace_back(*path);
    }
    if (!reader.atEnd()) {
        return malformed();
    }
    return request;
}

std::string encodeReply(const std::optional<std::string>& error)
{
    std::string out;
    appendField(out, magic);
    if (error) {
        appendField(out, "error");
        appendField(out, *error);
    } else {
        appendField(out, "ok");
    }
    return out;
}

std::string encodeReportReply(std::string_view report)
{
    std::string out;
    appendField(out, magic);
    appendField(out, "report");
    appendField(out, report);
    return out;
}

std::optional<Reply> decodeReply(std::string_view bytes)
{
    FieldReader reader(bytes);
    const auto head = reader.next();
    const auto status = reader.next();
    if (!head || *head != magic || !status) {
        return std::nullopt;
    }
    if (*status == "ok" && reader.atEnd()) {
        return Reply{};
    }
    if (*status == "error" || *status == "report") {
        const auto text = reader.next();
        if (text && reader.atEnd()) {
            return *status == "error" ? Reply{std::string(*text), std::nullopt}
                                      : Reply{std::nullopt, std::string(*text)};
        }
    }
    return std::nullopt;
}

void PrintTo(const ServicesRequest& request, std::ostream* os)
{
    *os << "ServicesRequest{" << std::quoted(request.service) << ", paths {";
    const char* separator = "";
    for (const auto& path : request.paths) {
        *os << separator << std::quoted(path);
        separator = ", ";
    }
    *os << "}}";
}

void PrintTo(const Reply& reply, std::ostream* os)
{
    *os << "Reply{";
    if (reply.error) {
        *os << "error " << std::quoted(*reply.error);
    }
    if (reply.report) {
        *os << (reply.error ? ", " : "") << "report " << std::quoted(*reply.report);
    }
    *os << "}";
}

} // namespace cc::platform::linux_backend
