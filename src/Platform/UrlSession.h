#pragma once

#include <functional>
#include <optional>
#include <string>

namespace cc::platform {

// A plain HTTP GET. The completion runs later, on a queue of the session (not necessarily
// the main thread), with the body (absent when none arrived) and an error (absent on
// success). HTTP error statuses deliver their body without an error.
class UrlSession {
public:
    using Completion = std::function<void(std::optional<std::string> body, std::optional<std::string> error)>;
    virtual ~UrlSession() = default;
    virtual void dataTask(const std::string& url, Completion completion) = 0;
};

} // namespace cc::platform
