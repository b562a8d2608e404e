#include "Platform/Linux/Services/ServicesSocket.h"

#include "Platform/Log.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace cc::platform::linux_backend {

namespace fs = std::filesystem;

namespace {

constexpr int listenBacklog = 16;
// Out of descriptors: how long accepting pauses before it is tried again.
constexpr std::chrono::milliseconds acceptRetryDelay{100};

std::string describeErrno(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

std::optional<sockaddr_un> socketAddress(const fs::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

const sockaddr* asSockaddr(const sockaddr_un& address)
{
    return reinterpret_cast<const sockaddr*>(&address);
}

// Whether a process listens on the socket file at `address`. A full backlog counts as listening.
bool socketAnswers(const sockaddr_un& address)
{
    const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe) {
        return false;
    }
    if (::connect(probe.get(), asSockaddr(address), sizeof(address)) == 0) {
        return true;
    }
    return errno == EAGAIN || errno == EINPROGRESS;
}

} // namespace

// One accepted connection: reads the request, waits for the handler, answers, closes.
class ServicesSocket::Connection {
public:
    enum class State { reading, waiting, answering, writing, closed };

    Connection(ServicesSocket& owner, UniqueFd fd) : owner_(owner), fd_(std::move(fd))
    {
        notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, owner_.context_.get(),
                         [this] { readAvailable(); });
        timeout_.setSingleShot(true);
        QObject::connect(&timeout_, &QTimer::timeout, owner_.context_.get(), [this] { timedOut(); });
        timeout_.start(owner_.limits_.requestTimeout);
    }

    State state() const { return state_; }

    void readAvailable()
    {
        if (state_ != State::reading) {
            return;
        }
        const std::size_t limit = owner_.limits_.maxRequestSize;
        char chunk[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd_.get(), chunk, sizeof(chunk));
            if (n > 0) {
                const std::size_t room = limit - request_.bytes.size();
                if (static_cast<std::size_t>(n) > room) {
                    request_.bytes.append(chunk, room);
                    request_.oversized = true;
                    complete();
                    return;
                }
                request_.bytes.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) {
                complete();
                return;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN) {
                close();
            }
            return;
        }
    }

    // Runs the handler and starts writing its reply. Called from the socket's dispatch, never
    // from this connection's own callbacks.
    void answer()
    {
        state_ = State::answering;
        if (!owner_.handler_) {
            close();
            return;
        }
        reply_ = owner_.handler_(request_);
        request_ = {};
        state_ = State::writing;
        writeReply();
    }

    void close()
    {
        if (state_ == State::closed) {
            return;
        }
        state_ = State::closed;
        notifier_->setEnabled(false);
        if (writeNotifier_) {
            writeNotifier_->setEnabled(false);
        }
        timeout_.stop();
        fd_.reset();
        request_ = {};
        reply_ = {};
        owner_.finished(this);
    }

private:
    // Writes what the peer's side takes now; the rest when it has room again.
    void writeReply()
    {
        while (written_ < reply_.size()) {
            const ssize_t n =
                ::send(fd_.get(), reply_.data() + written_, reply_.size() - written_, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                written_ += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                if (!writeNotifier_) {
                    writeNotifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Write);
                    QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated, owner_.context_.get(),
                                     [this] { writeReply(); });
                    timeout_.start(owner_.limits_.replyTimeout);
                }
                return;
            }
            break; // the peer is gone
        }
        close();
    }

    void complete()
    {
        state_ = State::waiting;
        notifier_->setEnabled(false);
        timeout_.stop();
        owner_.requestComplete(this);
    }

    void timedOut()
    {
        // The main thread may have been busy until now with the request's bytes already there.
        readAvailable();
        if (state_ == State::reading) {
            logWarning(LogCategory::services, [&] {
                return "service request refused: not complete within "
                    + std::to_string(
                           std::chrono::duration_cast<std::chrono::seconds>(owner_.limits_.requestTimeout).count())
                    + " s";
            });
        } else if (state_ == State::writing) {
            logWarning(LogCategory::services, [&] {
                return "service reply dropped: the peer did not read it within "
                    + std::to_string(
                           std::chrono::duration_cast<std::chrono::seconds>(owner_.limits_.replyTimeout).count())
                    + " s";
            });
        }
        if (state_ == State::reading || state_ == State::writing) {
            close();
        }
    }

    ServicesSocket& owner_;
    UniqueFd fd_;
    State state_ = State::reading;
    Request request_;
    std::string reply_;
    std::size_t written_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    QTimer timeout_;
};

ServicesSocket::Acquisition ServicesSocket::tryAcquire()
{
    std::string error;
    const auto folder = servicesFolder(error);
    if (!folder) {
        return {Status::failed, nullptr, error};
    }
    return tryAcquire(*folder / servicesSocketName);
}

ServicesSocket::Acquisition ServicesSocket::tryAcquire(const fs::path& socketPath, const Limits& limits)
{
    const auto address = socketAddress(socketPath);
    if (!address) {
        return {Status::failed, nullptr, socketPath.string() + ": path too long for a local socket"};
    }
    const fs::path lockPath = socketPath.string() + ".lock";
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) {
        return {Status::failed, nullptr, describeErrno(lockPath.string(), errno)};
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return {Status::alreadyRunning, nullptr, "Corvena Connect is already running."};
        }
        return {Status::failed, nullptr, describeErrno(lockPath.string(), errno)};
    }
    if (socketAnswers(*address)) {
        return {Status::alreadyRunning, nullptr, "Corvena Connect is already running."};
    }
    // Left behind by an instance that ended without cleaning up.
    if (::unlink(socketPath.c_str()) != 0 && errno != ENOENT) {
        return {Status::failed, nullptr, describeErrno(socketPath.string(), errno)};
    }
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) {
        return {Status::failed, nullptr, describeErrno("socket", errno)};
    }
    if (::bind(listener.get(), asSockaddr(*address), sizeof(*address)) != 0
        || ::listen(listener.get(), listenBacklog) != 0) {
        return {Status::failed, nullptr, describeErrno(socketPath.string(), errno)};
    }
    return {
        Status::acquired,
        std::unique_ptr<ServicesSocket>(new ServicesSocket(socketPath, std::move(lock), std::move(listener), limits)),
        {}};
}

ServicesSocket::ServicesSocket(fs::path path, UniqueFd lock, UniqueFd listener, const Limits& limits)
    : path_(std::move(path)), lock_(std::move(lock)), listener_(std::move(listener)), limits_(limits)
{
}

ServicesSocket::~ServicesSocket()
{
    ready_.clear();
    connections_.clear();
    acceptNotifier_.reset();
    // Still holding the lock, so the file is ours to remove.
    ::unlink(path_.c_str());
}

void ServicesSocket::start(RequestHandler handler)
{
    handler_ = std::move(handler);
    context_ = std::make_unique<QObject>();
    acceptNotifier_ = std::make_unique<QSocketNotifier>(listener_.get(), QSocketNotifier::Read);
    QObject::connect(acceptNotifier_.get(), &QSocketNotifier::activated, context_.get(), [this] { acceptPending(); });
    // Peers that connected before the start wait in the listen queue; the notifier reports them.
}

std::size_t ServicesSocket::openConnections() const
{
    return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(), [](const auto& entry) {
        return entry->state() != Connection::State::closed;
    }));
}

void ServicesSocket::acceptPending()
{
    for (;;) {
        UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!peer) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The connection stays queued and the listener stays readable: pause instead
                // of being woken again at once, over and over.
                acceptNotifier_->setEnabled(false);
                QTimer::singleShot(acceptRetryDelay, context_.get(), [this] { acceptNotifier_->setEnabled(true); });
            }
            return;
        }
        const auto uid = peerUid(peer.get());
        if (!uid || !peerAllowed(*uid, ::geteuid())) {
            logWarning(LogCategory::services, [&] {
                return std::string("service request refused: the peer is ")
                    + (uid ? "a process of another user" : "of an unknown user");
            });
            continue; // closed unread
        }
        admit(std::move(peer));
    }
}

void ServicesSocket::admit(UniqueFd peer)
{
    // The calls being answered are on the stack and are not counted: they hold no more than
    // the handler does with them.
    const auto held = std::count_if(connections_.begin(), connections_.end(), [](const auto& entry) {
        return entry->state() == Connection::State::reading || entry->state() == Connection::State::waiting;
    });
    if (static_cast<std::size_t>(held) >= limits_.maxConnections) {
        const auto oldestReading = std::find_if(connections_.begin(), connections_.end(), [](const auto& entry) {
            return entry->state() == Connection::State::reading;
        });
        if (oldestReading == connections_.end()) {
            return; // every place holds a complete request: this one is closed unread
        }
        (*oldestReading)->close();
    }
    connections_.push_back(std::make_unique<Connection>(*this, std::move(peer)));
    // A helper sends its whole request right after connecting: take it now, before a crowd
    // of newer connections could push this one out.
    connections_.back()->readAvailable();
}

void ServicesSocket::requestComplete(Connection* connection)
{
    ready_.push_back(connection);
    if (!dispatchScheduled_) {
        dispatchScheduled_ = true;
        // From the event loop, not from inside the connection's own notifier callback.
        QMetaObject::invokeMethod(
            context_.get(), [this] { dispatchReady(); }, Qt::QueuedConnection);
    }
}

void ServicesSocket::dispatchReady()
{
    dispatchScheduled_ = false;
    while (nestedCalls_ < limits_.maxNestedCalls && !ready_.empty()) {
        Connection* connection = ready_.front();
        ready_.pop_front();
        ++nestedCalls_;
        connection->answer();
        --nestedCalls_;
    }
}

void ServicesSocket::finished(Connection* connection)
{
    // Not from inside the connection's own callbacks: later, on the event loop.
    QMetaObject::invokeMethod(
        context_.get(),
        [this, connection] {
            connections_.remove_if([connection](const auto& entry) { return entry.get() == connection; });
        },
        Qt::QueuedConnection);
}

} // namespace cc::platform::linux_backend
