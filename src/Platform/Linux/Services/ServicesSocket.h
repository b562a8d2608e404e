#pragma once

#include "Platform/Linux/UniqueFd.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

class QObject;
class QSocketNotifier;

namespace cc::platform::linux_backend {

// The folder that holds the services socket: `$XDG_RUNTIME_DIR/corvena-connect`, or
// `/tmp/corvena-connect-<uid>` when XDG_RUNTIME_DIR is unset or not absolute. Created when
// missing; accepted only as a real folder (no symbolic link) owned by this user that nobody
// else can enter (mode 0700). On failure returns nothing and fills `error`.
std::optional<std::filesystem::path> servicesFolder(std::string& error);

// The services socket inside `servicesFolder()`.
inline constexpr const char* servicesSocketName = "services.sock";

// Whether a peer may talk to the services socket: only processes of our own user.
bool peerAllowed(uid_t peerUid, uid_t ownUid);

// The app's local socket for the file-manager services, which doubles as the guard that lets
// one instance per user run. `tryAcquire` needs no Qt; `start` accepts connections on the Qt
// event loop of the calling thread (the main thread).
//
// A connection is read until the peer shuts down its sending side, up to `maxRequestSize`
// bytes; the request handler's answer is then written back and the connection closed.
// Connections from another user are closed unread. Without a handler every request is read
// and the connection closed without an answer.
class ServicesSocket {
public:
    static constexpr std::size_t maxRequestSize = 1 << 20;
    static constexpr int requestTimeoutMs = 10'000;

    struct Request {
        std::string bytes;      // at most maxRequestSize bytes
        bool oversized = false; // the peer sent more than maxRequestSize; `bytes` holds the start
    };
    // Runs on the main thread; returns the reply.
    using RequestHandler = std::function<std::string(const Request& request)>;

    enum class Status {
        acquired,       // this process is the one instance; `socket` is set
        alreadyRunning, // another instance of this user answers on the socket
        failed,         // no safe folder or socket could be had; see `message`
    };
    struct Acquisition {
        Status status = Status::failed;
        std::unique_ptr<ServicesSocket> socket;
        std::string message;
    };

    // Claims the socket in `servicesFolder()`.
    static Acquisition tryAcquire();
    // Claims the socket `socketPath`, whose folder the caller has checked. An exclusive lock on
    // `<socketPath>.lock` decides which process owns it; a socket file nobody listens on is
    // taken over.
    static Acquisition tryAcquire(const std::filesystem::path& socketPath);

    ~ServicesSocket();
    ServicesSocket(const ServicesSocket&) = delete;
    ServicesSocket& operator=(const ServicesSocket&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Starts accepting connections. Needs the QCoreApplication; call once.
    void start(RequestHandler handler);

private:
    class Connection;

    ServicesSocket(std::filesystem::path path, UniqueFd lock, UniqueFd listener);
    void acceptPending();
    void finished(Connection* connection);

    std::filesystem::path path_;
    UniqueFd lock_;
    UniqueFd listener_;
    RequestHandler handler_;
    std::unique_ptr<QObject> context_;
    std::unique_ptr<QSocketNotifier> acceptNotifier_;
    std::list<std::unique_ptr<Connection>> connections_;
};

} // namespace cc::platform::linux_backend
