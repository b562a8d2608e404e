// The file-manager actions' helper: hands a selection to the running app's services (starting
// the app when it is not running) and reports the service's error text.
//
//   corvena-connect-service add-to FILE...           queue the audio files for the bounce prompt
//   corvena-connect-service create-playlist FILE...  make a project folder from them
//   corvena-connect-service add-to --from-stdin      the same, FILE... read from standard input
//   corvena-connect-service status [--json]          what the running app is doing (starts none)
//
// FILE may be a local "file:" URI. With --from-stdin each FILE is ended by a NUL byte (the last
// one may end at the end of the input): the file-manager extensions hand over their selection
// this way, as no command line limits how many files it holds. A selected item that does not exist is not dropped in
// silence: the helper says how many of the selection could not be found (on standard error and
// in a desktop notification) and hands the rest to the service as usual.
//
// Exit status: 0 when the service ran without error and every item was found; 1 when it
// reported an error (printed on standard error, and shown by the app) or items were missing; 2 for a wrong command line; 3 when the app could not
// be reached or started (printed, and shown as a desktop notification: no file manager shows
// what the helper prints; for `status`: when no app runs, and nothing is shown).
#include "BuildConfig.h"
#include "Platform/Linux/Services/HelperNotification.h"
#include "Platform/Linux/Services/ServicesClient.h"
#include "Platform/Linux/Services/ServicesFolder.h"
#include "Platform/Linux/Services/StatusText.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <future>
#include <vector>

namespace linux_backend = cc::platform::linux_backend;
namespace fs = std::filesystem;

namespace {

struct Verb {
    std::string_view word;
    const char* service;
};
constexpr Verb verbs[] = {
    {"add-to", "addToCorvena"},
    {"create-playlist", "createCorvenaPlaylist"},
};

constexpr const char* usageText =
    "usage: corvena-connect-service add-to|create-playlist FILE...\n"
    "       corvena-connect-service add-to|create-playlist --from-stdin\n"
    "       corvena-connect-service status [--json]\n"
    "       corvena-connect-service --help | --version\n"
    "\n"
    "Hands a file-manager selection to Corvena Connect, starting it when it is not running.\n"
    "\n"
    "  add-to FILE...           offer the audio files among FILE... in the destination prompt\n"
    "  create-playlist FILE...  make a project folder under the projects root from them\n"
    "  --from-stdin             FILE... from standard input instead, each ended by a NUL byte\n"
    "  status [--json]          what the running app is doing (never starts it)\n"
    "\n"
    "Exit status: 0 done; 1 the app reported an error (printed); 2 a wrong command line;\n"
    "3 the app could not be reached or started (for status: it is not running).\n";

// A wrong command line: one line on standard error.
int refuse(const std::string& reason)
{
    std::fprintf(stderr, "corvena-connect-service: %s (see corvena-connect-service --help)\n", reason.c_str());
    return 2;
}

// Asks the running app for its status and prints it, for a person or (`json`) as one JSON
// object on one line.
int printStatus(bool json)
{
    std::string folderError;
    const auto folder = linux_backend::servicesFolder(folderError);
    if (!folder) {
        std::fprintf(stderr, "corvena-connect-service: %s\n", folderError.c_str());
        return 3;
    }
    const auto outcome =
        linux_backend::askRunningApp({linux_backend::statusRequest, {}}, *folder / linux_backend::servicesSocketName);
    if (outcome.kind == linux_backend::ServiceCallOutcome::Kind::notRunning) {
        std::puts(json ? R"({"running":false})" : "Corvena Connect is not running.");
        return 3;
    }
    if (outcome.kind != linux_backend::ServiceCallOutcome::Kind::succeeded) {
        std::fprintf(stderr, "corvena-connect-service: %s\n", outcome.message.c_str());
        return outcome.kind == linux_backend::ServiceCallOutcome::Kind::serviceFailed ? 1 : 3;
    }
    auto report = nlohmann::json::parse(outcome.message, nullptr, /*allow_exceptions=*/false);
    if (!report.is_object()) {
        std::fputs("corvena-connect-service: Corvena Connect answered with no status report.\n", stderr);
        return 3;
    }
    report["running"] = true;
    const std::string text = json ? linux_backend::statusJson(report) + "\n" : linux_backend::statusText(report);
    std::fputs(text.c_str(), stdout);
    return 0;
}

// The selection given on standard input: NUL-ended items, the last one maybe without its NUL.
// Absent when it holds more than a request may carry.
std::optional<std::vector<std::string>> selectionFromStandardInput()
{
    const std::size_t limit = linux_backend::ServicesRequestLimits{}.maxRequestSize;
    std::string bytes;
    char chunk[65536];
    for (ssize_t n; (n = ::read(STDIN_FILENO, chunk, sizeof(chunk))) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
        if (bytes.size() > limit) {
            return std::nullopt;
        }
    }
    std::vector<std::string> items;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = std::min(bytes.find('\0', at), bytes.size());
        if (end > at) { // an empty item names no file
            items.push_back(bytes.substr(at, end - at));
        }
        at = end + 1;
    }
    return items;
}

// The app beside this executable, where both the build and an installation put it.
fs::path appExecutable()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return (error ? fs::path("/usr/bin") : self.parent_path()) / "corvena-connect";
}

// Hands `request` to the app (starting it when none runs) and reports how it fared.
int callAndReport(const linux_backend::ServicesRequest& request)
{
    std::string folderError;
    const auto folder = linux_backend::servicesFolder(folderError);
    if (!folder) {
        std::fprintf(stderr, "corvena-connect-service: %s\n", folderError.c_str());
        linux_backend::notifyFromHelper("Corvena Connect could not be reached: " + folderError);
        return 3;
    }
    const auto outcome =
        linux_backend::callService(request, *folder / linux_backend::servicesSocketName, appExecutable());
    switch (outcome.kind) {
    case linux_backend::ServiceCallOutcome::Kind::succeeded:
        return 0;
    case linux_backend::ServiceCallOutcome::Kind::serviceFailed:
        std::fprintf(stderr, "%s\n", outcome.message.c_str());
        return 1;
    case linux_backend::ServiceCallOutcome::Kind::notDelivered:
    case linux_backend::ServiceCallOutcome::Kind::notRunning:
        std::fprintf(stderr, "corvena-connect-service: %s\n", outcome.message.c_str());
        linux_backend::notifyFromHelper(outcome.message);
        return 3;
    }
    return 3;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return refuse("expected add-to, create-playlist or status");
    }
    const std::string_view word = argv[1];
    if (word == "--help" || word == "-h") {
        std::fputs(usageText, stdout);
        return 0;
    }
    if (word == "--version") {
        std::printf("corvena-connect-service (Corvena Connect) %s\n", cc::buildconfig::appVersion);
        return 0;
    }
    if (word == "status") {
        if (argc > 3 || (argc == 3 && std::string_view(argv[2]) != "--json")) {
            return refuse("status takes only --json, not \"" + std::string(argv[argc - 1]) + "\"");
        }
        return printStatus(argc == 3);
    }
    const char* service = nullptr;
    for (const auto& verb : verbs) {
        if (word == verb.word) {
            service = verb.service;
        }
    }
    if (service == nullptr) {
        return refuse((word.starts_with('-') ? "unknown option \"" : "unknown command \"") + std::string(word) + "\"");
    }

    std::error_code cwdError;
    const fs::path workingDirectory = fs::current_path(cwdError);
    std::vector<std::string> arguments(argv + 2, argv + argc);
    bool tooMany = false;
    if (argc == 3 && std::string_view(argv[2]) == "--from-stdin") {
        auto fromInput = selectionFromStandardInput();
        tooMany = !fromInput;
        arguments = fromInput ? std::move(*fromInput) : std::vector<std::string>{};
    }
    if (cwdError) {
        for (const auto& argument : arguments) {
            if (argument.empty() || argument.front() != '/') {
                std::fprintf(stderr, "corvena-connect-service: the working folder is unknown: %s\n",
                             cwdError.message().c_str());
                return 2;
            }
        }
    }
    const linux_backend::ServicesRequest request{service,
                                                 linux_backend::absoluteSelection(arguments, workingDirectory)};
    if (tooMany || request.paths.size() > linux_backend::ServicesRequestLimits{}.maxPaths
        || linux_backend::encodeRequest(request).size() > linux_backend::ServicesRequestLimits{}.maxRequestSize) {
        const std::string message = "Too many files selected at once (at most "
            + std::to_string(linux_backend::ServicesRequestLimits{}.maxPaths) + ").";
        std::fprintf(stderr, "corvena-connect-service: %s\n", message.c_str());
        linux_backend::notifyFromHelper(message);
        return 1;
    }

    // The items that are not there are looked for beside the call, not before it: the
    // selection reaches the app without waiting for a look at each of its files (the app looks
    // at each anyway), and they are still told at once, beside the prompt (the call lasts until
    // the user has answered it).
    auto missingCount = std::async(std::launch::async, [paths = request.paths] {
        const auto missing = linux_backend::missingPaths(paths);
        if (!missing.empty()) {
            const std::string message = linux_backend::missingItemsMessage(missing.size(), paths.size());
            std::fprintf(stderr, "corvena-connect-service: %s\n", message.c_str());
            for (const auto& path : missing) {
                std::fprintf(stderr, "  %s\n", path.c_str());
            }
            linux_backend::notifyFromHelper(message);
        }
        return missing.size();
    });
    const int status = callAndReport(request);
    const bool allFound = missingCount.get() == 0;
    return status == 0 && !allFound ? 1 : status;
}
