#include "Platform/Linux/Services/ServicesClient.h"

#include "Platform/Linux/Services/ServicesFolder.h"
#include "Platform/Portable/UniqueFd.h"
#include "Platform/Portable/Url.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>
#include <variant>

extern char** environ;

namespace cc::platform::linux_backend {

namespace fs = std::filesystem;

namespace {

using Kind = ServiceCallOutcome::Kind;

constexpr std::chrono::milliseconds startPollInterval{10};

std::string describeErrno(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

struct NoListener {};
struct ConnectFailure {
    std::string message;
};

// A connection to the app at `socketPath`, checked to be of our own user.
std::variant<UniqueFd, NoListener, ConnectFailure> connectToApp(const fs::path& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.native().size() >= sizeof(address.sun_path)) {
        return ConnectFailure{socketPath.string() + ": path too long for a local socket"};
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.native().size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return ConnectFailure{describeErrno("socket", errno)};
    }
    int result = 0;
    do {
        result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED) {
            return NoListener{};
        }
        return ConnectFailure{describeErrno(socketPath.string(), errno)};
    }
    const auto uid = peerUid(fd.get());
    if (!uid || !peerAllowed(*uid, ::geteuid())) {
        return ConnectFailure{socketPath.string() + ": answered by a process of another user"};
    }
    return fd;
}

// Sends the request, ends the sending side and reads the reply to the end.
ServiceCallOutcome sendAndAwaitReply(const UniqueFd& fd, const std::string& request)
{
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break; // the app stopped reading (a refused request): its reply says why
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd.get(), SHUT_WR);
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof(chunk));
        if (n > 0) {
            bytes.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    const auto reply = decodeReply(bytes);
    if (!reply) {
        return {Kind::notDelivered, "Corvena Connect ended the request without an answer."};
    }
    if (reply->error) {
        return {Kind::serviceFailed, *reply->error};
    }
    return {Kind::succeeded, reply->report.value_or(std::string())};
}

// Starts the app in a session of its own, with nothing of our terminal.
std::variant<pid_t, std::string> launchDetached(const fs::path& executable)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string path = executable.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t child = -1;
    const int error = posix_spawn(&child, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return "Corvena Connect could not be started: " + describeErrno(path, error);
    }
    return child;
}

} // namespace

ServiceCallOutcome askRunningApp(const ServicesRequest& request, const fs::path& socketPath,
                                 std::chrono::milliseconds timeout)
{
    auto connection = connectToApp(socketPath);
    if (std::holds_alternative<NoListener>(connection)) {
        return {Kind::notRunning, "Corvena Connect is not running."};
    }
    if (const auto* failure = std::get_if<ConnectFailure>(&connection)) {
        return {Kind::notDelivered, "Corvena Connect could not be reached: " + failure->message};
    }
    const auto& fd = std::get<UniqueFd>(connection);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timeval limit{
        static_cast<time_t>(seconds.count()),
        static_cast<suseconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds).count())};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return sendAndAwaitReply(fd, encodeRequest(request));
}

std::vector<std::string> absoluteSelection(const std::vector<std::string>& arguments, const fs::path& workingDirectory)
{
    std::vector<std::string> paths;
    paths.reserve(arguments.size());
    for (const auto& given : arguments) {
        const auto fromUri = pathOfFileUri(given);
        const std::string& argument = fromUri ? *fromUri : given;
        const std::string full =
            (!argument.empty() && argument.front() == '/') ? argument : workingDirectory.string() + "/" + argument;
        std::string clean;
        clean.reserve(full.size());
        std::size_t at = 0;
        while (at < full.size()) {
            const std::size_t slash = full.find('/', at);
            const std::size_t end = slash == std::string::npos ? full.size() : slash;
            const std::string_view component(full.data() + at, end - at);
            if (!component.empty() && component != ".") {
                clean += '/';
                clean += component;
            }
            at = end + 1;
        }
        paths.push_back(clean.empty() ? "/" : clean);
    }
    return paths;
}

std::optional<std::string> pathOfFileUri(std::string_view text)
{
    constexpr std::string_view scheme = "file:";
    if (text.size() <= scheme.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))) != scheme[i]) {
            return std::nullopt;
        }
    }
    std::string_view rest = text.substr(scheme.size());
    if (rest.rfind("//", 0) == 0) {
        const auto slash = rest.find('/', 2);
        if (slash == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view host = rest.substr(2, slash - 2);
        if (!host.empty() && host != "localhost") {
            return std::nullopt;
        }
        rest = rest.substr(slash);
    }
    if (rest.empty() || rest.front() != '/' || rest.find_first_of("?#") != std::string_view::npos) {
        return std::nullopt;
    }
    auto path = removingPercentEncoding(rest);
    if (!path || path->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return path;
}

std::vector<std::string> missingPaths(const std::vector<std::string>& paths)
{
    std::vector<std::string> missing;
    for (const auto& path : paths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            missing.push_back(path);
        }
    }
    return missing;
}

std::string missingItemsMessage(std::size_t missing, std::size_t selected)
{
    return std::to_string(missing) + " of " + std::to_string(selected) + " selected "
        + (selected == 1 ? "item" : "items") + " could not be found.";
}

ServiceCallOutcome callService(const ServicesRequest& request, const fs::path& socketPath,
                               const fs::path& appExecutable, std::chrono::milliseconds startTimeout)
{
    const std::string bytes = encodeRequest(request);
    auto connection = connectToApp(socketPath);
    if (std::holds_alternative<NoListener>(connection)) {
        auto launched = launchDetached(appExecutable);
        if (const auto* failure = std::get_if<std::string>(&launched)) {
            return {Kind::notDelivered, *failure};
        }
        const pid_t child = std::get<pid_t>(launched);
        bool childRunning = true;
        const auto deadline = std::chrono::steady_clock::now() + startTimeout;
        for (;;) {
            connection = connectToApp(socketPath);
            if (!std::holds_alternative<NoListener>(connection)) {
                break;
            }
            if (childRunning) {
                int status = 0;
                if (::waitpid(child, &status, WNOHANG) == child) {
                    childRunning = false;
                    // Exit status 0: another instance got the socket first; it is the one to wait for.
                    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                        return {Kind::notDelivered,
                                "Corvena Connect could not be started: " + appExecutable.string()
                                    + " ended before it listened."};
                    }
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return {Kind::notDelivered, "Corvena Connect did not start listening for requests in time."};
            }
            std::this_thread::sleep_for(startPollInterval);
        }
    }
    if (const auto* failure = std::get_if<ConnectFailure>(&connection)) {
        return {Kind::notDelivered, "Corvena Connect could not be reached: " + failure->message};
    }
    return sendAndAwaitReply(std::get<UniqueFd>(connection), bytes);
}

} // namespace cc::platform::linux_backend
