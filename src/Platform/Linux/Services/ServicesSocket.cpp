#include "Platform/Linux/Services/ServicesSocket.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace cc::platform::linux_backend {

namespace fs = std::filesystem;

namespace {

constexpr int listenBacklog = 16;
constexpr int replyTimeoutMs = 2'000;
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

// Writes all of `bytes` to the non-blocking `fd`, waiting at most `timeoutMs` in all.
void writeAll(int fd, const std::string& bytes, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd wait{fd, POLLOUT, 0};
            if (left.count() > 0 && ::poll(&wait, 1, static_cast<int>(left.count())) > 0) {
                continue;
            }
        }
        return;
    }
}

} // namespace

std::optional<fs::path> servicesFolder(std::string& error)
{
    const uid_t uid = ::geteuid();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const fs::path folder = (runtime != nullptr && runtime[0] == '/')
                                ? fs::path(runtime) / "corvena-connect"
                                : fs::path("/tmp") / ("corvena-connect-" + std::to_string(uid));
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The umask may have taken bits away; nobody else can have opened it yet.
        ::chmod(folder.c_str(), 0700);
    } else if (errno != EEXIST) {
        error = describeErrno(folder.string(), errno);
        return std::nullopt;
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        error = describeErrno(folder.string(), errno);
        return std::nullopt;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = folder.string() + ": not a folder";
        return std::nullopt;
    }
    if (info.st_uid != uid) {
        error = folder.string() + ": belongs to another user";
        return std::nullopt;
    }
    if ((info.st_mode & 07777) != 0700) {
        error = folder.string() + ": other users can enter it (its mode must be 0700)";
        return std::nullopt;
    }
    return folder;
}

bool peerAllowed(uid_t peerUid, uid_t ownUid)
{
    return peerUid == ownUid;
}

// One accepted connection: reads the request, answers, closes.
class ServicesSocket::Connection {
public:
    Connection(ServicesSocket& owner, UniqueFd fd) : owner_(owner), fd_(std::move(fd))
    {
        notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, owner_.context_.get(), [this] { readAvailable(); });
        timeout_.setSingleShot(true);
        QObject::connect(&timeout_, &QTimer::timeout, owner_.context_.get(), [this] { close(); });
        timeout_.start(requestTimeoutMs);
    }

private:
    void readAvailable()
    {
        char chunk[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd_.get(), chunk, sizeof(chunk));
            if (n > 0) {
                const std::size_t room = maxRequestSize - request_.bytes.size();
                if (static_cast<std::size_t>(n) > room) {
                    request_.bytes.append(chunk, room);
                    request_.oversized = true;
                    answer();
                    return;
                }
                request_.bytes.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) {
                answer();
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

    void answer()
    {
        // The handler may run a nested event loop: nothing of this connection fires meanwhile.
        notifier_->setEnabled(false);
        timeout_.stop();
        if (owner_.handler_) {
            const std::string reply = owner_.handler_(request_);
            writeAll(fd_.get(), reply, replyTimeoutMs);
        }
        close();
    }

    void close()
    {
        notifier_->setEnabled(false);
        timeout_.stop();
        fd_.reset();
        owner_.finished(this);
    }

    ServicesSocket& owner_;
    UniqueFd fd_;
    Request request_;
    std::unique_ptr<QSocketNotifier> notifier_;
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

ServicesSocket::Acquisition ServicesSocket::tryAcquire(const fs::path& socketPath)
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
    return {Status::acquired,
            std::unique_ptr<ServicesSocket>(new ServicesSocket(socketPath, std::move(lock), std::move(listener))), {}};
}

ServicesSocket::ServicesSocket(fs::path path, UniqueFd lock, UniqueFd listener)
    : path_(std::move(path)), lock_(std::move(lock)), listener_(std::move(listener))
{
}

ServicesSocket::~ServicesSocket()
{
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
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
            || !peerAllowed(credentials.uid, ::geteuid())) {
            continue; // closed unread
        }
        connections_.push_back(std::make_unique<Connection>(*this, std::move(peer)));
    }
}

void ServicesSocket::finished(Connection* connection)
{
    // Not from inside the connection's own notifier callback: later, on the event loop.
    QMetaObject::invokeMethod(
        context_.get(),
        [this, connection] {
            connections_.remove_if([connection](const auto& entry) { return entry.get() == connection; });
        },
        Qt::QueuedConnection);
}

} // namespace cc::platform::linux_backend
