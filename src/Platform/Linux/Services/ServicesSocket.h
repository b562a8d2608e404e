#pragma once

#include "Platform/Linux/Services/ServicesFolder.h"
#include "Platform/Linux/Services/ServicesRequest.h"
#include "Platform/Portable/UniqueFd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>

class QObject;
class QSocketNotifier;

namespace cc::platform::linux_backend {

// What one services socket lets its peers hold; see ServicesSocket.
struct ServicesSocketLimits {
    std::size_t maxRequestSize = ServicesRequestLimits{}.maxRequestSize;
    std::size_t maxConnections = 16;
    std::chrono::milliseconds requestTimeout{10'000};
    std::chrono::milliseconds replyTimeout{10'000};
    int maxNestedCalls = 4;
};

// The app's local socket for the file-manager services, which doubles as the guard that lets
// one instance per user run. `tryAcquire` needs no Qt; `start` accepts connections on the Qt
// event loop of the calling thread (the main thread).
//
// A connection is read until the peer shuts down its sending side, up to `maxRequestSize`
// bytes; the request handler's answer is then written back and the connection closed.
// Connections from another user are closed unread. Without a handler every request is read
// and the connection closed without an answer.
//
// The handler runs from the event loop, and may run a nested one (a modal prompt) for as long
// as the user takes: meanwhile the socket goes on accepting and reading, and the requests that
// complete are handled inside that nested loop, as a service call arriving while a prompt is
// up would be. At most `maxNestedCalls` handler calls are on the stack at once; requests past
// that wait, in order, until one returns.
//
// What a peer can hold, whatever it sends or withholds:
// - `maxRequestSize` bytes per connection; past that the handler gets the start, flagged;
// - `maxConnections` connections being read or waiting; when a new one arrives at the limit,
//   the oldest one still being read is dropped for it (a slow or idle peer cannot lock out a
//   helper that sends its request at once), and when none is being read the new one is closed;
// - `requestTimeout` from acceptance to the end of the request, however slowly it trickles
//   in; a request not complete by then is dropped unanswered;
// - `replyTimeout` for taking its reply: the reply is written as the peer reads it, from the
//   event loop, so a peer that never reads holds up nobody, and is dropped after that time.
class ServicesSocket {
public:
    using Limits = ServicesSocketLimits;

    struct Request {
        std::string bytes; // at most maxRequestSize bytes
        bool oversized = false; // the peer sent more than maxRequestSize; `bytes` holds the start
    };
    // Runs on the main thread; returns the reply.
    using RequestHandler = std::function<std::string(const Request& request)>;

    enum class Status {
        acquired, // this process is the one instance; `socket` is set
        alreadyRunning, // another instance of this user answers on the socket
        failed, // no safe folder or socket could be had; see `message`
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
    static Acquisition tryAcquire(const std::filesystem::path& socketPath, const Limits& limits = Limits());

    ~ServicesSocket();
    ServicesSocket(const ServicesSocket&) = delete;
    ServicesSocket& operator=(const ServicesSocket&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const Limits& limits() const { return limits_; }

    // Starts accepting connections. Needs the QCoreApplication; call once. Until then peers
    // can connect (the socket listens) and wait in the queue.
    void start(RequestHandler handler);

    // Connections accepted and not yet closed.
    std::size_t openConnections() const;

private:
    class Connection;

    ServicesSocket(std::filesystem::path path, UniqueFd lock, UniqueFd listener, const Limits& limits);
    void acceptPending();
    void admit(UniqueFd peer);
    void requestComplete(Connection* connection);
    void dispatchReady();
    void finished(Connection* connection);

    std::filesystem::path path_;
    UniqueFd lock_;
    UniqueFd listener_;
    Limits limits_;
    RequestHandler handler_;
    std::unique_ptr<QObject> context_;
    std::unique_ptr<QSocketNotifier> acceptNotifier_;
    std::list<std::unique_ptr<Connection>> connections_; // in the order they were accepted
    std::deque<Connection*> ready_; // complete, waiting for the handler
    int nestedCalls_ = 0;
    bool dispatchScheduled_ = false;
};

} // namespace cc::platform::linux_backend
