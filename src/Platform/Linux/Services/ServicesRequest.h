#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cc::platform::linux_backend {

// What travels over the services socket between the helper `corvena-connect-service` and the
// app: one request per connection, one reply back.
//
// Both are a sequence of fields, each written as its decimal length, ":", its bytes and ","
// (so a field may hold any byte: newlines, quotes, bytes that are not UTF-8). A request is
//   "corvena-connect-services/1", the service name, the number of paths, then each path;
// a reply is
//   "corvena-connect-services/1", "ok"      or
//   "corvena-connect-services/1", "error", the text the service put into its error slot, or
//   "corvena-connect-services/1", "report", the answer to a status request.
// A request about the app itself (`instanceRequests`) carries its name and no paths.
// The path count makes a request cut short by its sender undecodable instead of a shorter
// selection.

// The limits a request must keep. The size bounds the memory one connection can hold; a
// file manager can hand the helper about 2 MiB of arguments, so any selection it passes fits.
struct ServicesRequestLimits {
    std::size_t maxRequestSize = std::size_t{8} << 20;
    std::size_t maxPaths = 100'000;
};

struct ServicesRequest {
    std::string service; // one of the names in `serviceSelectors`
    std::vector<std::string> paths; // absolute, no NUL byte; any other bytes as the file system has them

    bool operator==(const ServicesRequest&) const = default;
};
// How test failures show a request: its service and each path.
void PrintTo(const ServicesRequest& request, std::ostream* os);

// The services the app answers: the name a request carries and the service method it reaches.
struct ServiceName {
    const char* name;
    const char* selector;
};
inline constexpr ServiceName serviceSelectors[] = {
    {"addToCorvena", "addToCorvena:userData:error:"},
    {"createCorvenaPlaylist", "createCorvenaPlaylist:userData:error:"},
};
// Requests about the running app rather than a selection: its status (answered with a report,
// one JSON object) and bringing its preferences window to the front (a second start).
inline constexpr const char* statusRequest = "status";
inline constexpr const char* showPreferencesRequest = "showPreferences";
bool isInstanceRequest(std::string_view name);

// The selector of the service `name`, or absent when the app offers no such service.
std::optional<std::string> selectorForService(std::string_view name);

std::string encodeRequest(const ServicesRequest& request);

// The text of the error reply to a request over `limits.maxRequestSize`.
std::string requestTooLargeMessage(const ServicesRequestLimits& limits);

struct RequestError {
    std::string message;
};
// The request in `bytes`, or why it cannot be served. Checks the framing, the service name,
// the limits and every path.
std::variant<ServicesRequest, RequestError> decodeRequest(std::string_view bytes,
                                                          const ServicesRequestLimits& limits = {});

// The reply carrying a service's error slot: absent when the service succeeded.
std::string encodeReply(const std::optional<std::string>& error);
// The reply carrying a status report.
std::string encodeReportReply(std::string_view report);

struct Reply {
    std::optional<std::string> error;
    std::optional<std::string> report;
};
// How test failures show a reply: its error and report, each when there is one.
void PrintTo(const Reply& reply, std::ostream* os);
// Absent when `bytes` is no reply (the connection was closed without an answer, or garbled).
std::optional<Reply> decodeReply(std::string_view bytes);

} // namespace cc::platform::linux_backend
