#pragma once

#include "Platform/Linux/Services/ServicesRequest.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cc::platform::linux_backend {

// The helper's side of the services socket: no Qt, so it starts in a few milliseconds.

// The selection as the app wants it: every argument absolute, relative ones resolved against
// `workingDirectory`; "." components, doubled slashes and a trailing slash dropped. Nothing
// else is touched (".." stays, symbolic links are not resolved), so the names the services
// show are the ones the user picked. An argument that is a local "file:" URI stands for the
// path it names: file managers pass those where a path could be garbled on the way (a line
// break or a "%" in a name), and some pass them where a path was asked for.
std::vector<std::string> absoluteSelection(const std::vector<std::string>& arguments,
                                           const std::filesystem::path& workingDirectory);

// The path a local "file:" URI names ("file:///a/b%20c", "file://localhost/a", "file:/a"),
// percent escapes decoded; absent for anything else (another scheme or host, a bad escape, a
// NUL byte, no path).
std::optional<std::string> pathOfFileUri(std::string_view text);

// The entries of `paths` that name nothing in the file system, a link to nothing included
// (one that cannot be looked at for want of access is there: the service says what it can).
std::vector<std::string> missingPaths(const std::vector<std::string>& paths);

// "2 of 6 selected items could not be found."
std::string missingItemsMessage(std::size_t missing, std::size_t selected);

// How one request fared.
struct ServiceCallOutcome {
    enum class Kind {
        succeeded, // the service ran and left its error slot empty
        serviceFailed, // the service ran (or refused the request) and said why: `message`
        notDelivered, // the app could not be reached or started, or gave no answer: `message`
        notRunning, // no app listens (only when it is not to be started)
    };
    Kind kind = Kind::notDelivered;
    std::string message; // for `succeeded`, the report of a status request
};

// Sends `request` to the app listening on `socketPath` and waits for its answer, however
// long the service's prompts take. When no app listens there, starts `appExecutable`
// (detached, in a session of its own, with this process's environment) and delivers the
// request once it listens, waiting at most `startTimeout` for that. Two helpers started at
// once start at most one app: the second instance gives way to the first.
ServiceCallOutcome callService(const ServicesRequest& request, const std::filesystem::path& socketPath,
                               const std::filesystem::path& appExecutable,
                               std::chrono::milliseconds startTimeout = std::chrono::seconds(30));

// Sends `request` to the app listening on `socketPath` and waits at most `timeout` for its
// answer (an app that hangs leaves no helper waiting for good); starts nothing: `notRunning`
// when no app listens.
ServiceCallOutcome askRunningApp(const ServicesRequest& request, const std::filesystem::path& socketPath,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace cc::platform::linux_backend
