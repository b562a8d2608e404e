// The services socket in this process: who may talk to it, what a request is, the lock, and
// the folder it lives in.
#include "Doubles/RecordingLog.h"
#include "Support/TempDir.h"
#include "Platform/Linux/Services/ServicesRequest.h"
#include "Platform/Linux/Services/ServicesSocket.h"
#include "Support/LocalSocketPeer.h"
#include "Support/OpenFileLimit.h"
#include "Support/QtEventLoop.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>
#include <optional>
#include <string>
#include <vector>

namespace {

using cc::platform::LogCategory;
using cc::platform::linux_backend::encodeRequest;
using cc::platform::linux_backend::ServicesSocket;
using cc::platform::linux_backend::statusRequest;
namespace doubles = cc::doubles;
using cc::platform::linux_backend::servicesFolder;
using Status = ServicesSocket::Status;

using cc::testsupport::connectToLocalSocket;
using cc::testsupport::exchangeOverLocalSocket;

// This process's resident memory in KiB.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Runs a nested event loop, as a modal prompt does, until `done` (or 20 s, so that a fault
// fails the test instead of hanging it).
void runNestedLoopUntil(const std::function<bool()>& done)
{
    QEventLoop nested;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &nested, [&] {
        if (done()) {
            nested.quit();
        }
    });
    poll.start(5);
    QTimer::singleShot(std::chrono::seconds(20), &nested, &QEventLoop::quit);
    nested.exec();
}

std::string readRequest(const ServicesSocket::Request& request)
{
    return (request.oversized ? "oversized:" : "complete:") + std::to_string(request.bytes.size()) + ":"
        + request.bytes.substr(0, 20);
}

class ServicesSocketIntegrationTest : public ::testing::Test {
protected:
    std::filesystem::path socketPath() const { return dir.path() / "services.sock"; }

    std::unique_ptr<ServicesSocket> acquireAndStart(const ServicesSocket::Limits& limits = {})
    {
        auto acquisition = ServicesSocket::tryAcquire(socketPath(), limits);
        EXPECT_EQ(acquisition.status, Status::acquired) << acquisition.message;
        if (acquisition.socket) {
            acquisition.socket->start([this](const ServicesSocket::Request& request) {
                requests.push_back(request);
                return "reply to " + readRequest(request);
            });
        }
        return std::move(acquisition.socket);
    }

    // Runs `exchangeOverLocalSocket` on another thread while this one serves the socket.
    std::optional<std::string> exchangeWhileServing(const std::string& request)
    {
        auto reply = std::async(std::launch::async,
                                [path = socketPath(), request] { return exchangeOverLocalSocket(path, request); });
        EXPECT_TRUE(cc::testsupport::waitUntil(
            [&reply] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return reply.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? reply.get() : std::nullopt;
    }

    cc::testsupport::TempDir dir;
    std::vector<ServicesSocket::Request> requests;
};

TEST_F(ServicesSocketIntegrationTest, samePeerGetsTheAnswerToItsWholeRequest)
{
    const auto socket = acquireAndStart();
    ASSERT_TRUE(socket);

    struct Case {
        std::string request;
        std::string reply;
    };
    const std::string atLimit(ServicesSocket::Limits().maxRequestSize, 'a');
    const std::string overLimit(ServicesSocket::Limits().maxRequestSize + 1, 'b');
    const std::vector<Case> cases = {
        {"add-to\n/tmp/x.wav", "reply to complete:17:add-to\n/tmp/x.wav"},
        {"", "reply to complete:0:"},
        {atLimit, "reply to complete:" + std::to_string(atLimit.size()) + ":" + std::string(20, 'a')},
        {overLimit,
         "reply to oversized:" + std::to_string(ServicesSocket::Limits().maxRequestSize) + ":" + std::string(20, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.size());
        EXPECT_EQ(exchangeWhileServing(c.request), c.reply);
    }
    EXPECT_EQ(requests.size(), cases.size());
}

TEST_F(ServicesSocketIntegrationTest, crowdOfIdleConnectionsDoesNotLockOutARequest)
{
    ServicesSocket::Limits limits;
    limits.maxConnections = 16;
    const auto socket = acquireAndStart(limits);
    ASSERT_TRUE(socket);

    // 1,000 peers connect and send nothing; the listen queue is short, so they connect as the
    // socket accepts them. Both ends are in this process.
    const cc::testsupport::RaisedOpenFileLimit files(4096);
    std::vector<int> idle;
    auto crowd = std::async(std::launch::async, [path = socketPath(), &idle] {
        for (int i = 0; i < 1000; ++i) {
            idle.push_back(connectToLocalSocket(path));
        }
    });
    std::size_t mostOpen = 0;
    EXPECT_TRUE(cc::testsupport::waitUntil(
        [&] {
            mostOpen = std::max(mostOpen, socket->openConnections());
            return crowd.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        },
        std::chrono::seconds(60)));
    crowd.get();
    EXPECT_EQ(std::count(idle.begin(), idle.end(), -1), 0);
    EXPECT_LE(mostOpen, 16u);

    EXPECT_EQ(exchangeWhileServing("add-to\n/tmp/x.wav"), "reply to complete:17:add-to\n/tmp/x.wav");
    EXPECT_LE(socket->openConnections(), 16u);
    EXPECT_EQ(requests.size(), 1u) << "no idle connection reached the handler";
    for (const int fd : idle) {
        ::close(fd);
    }
}

TEST_F(ServicesSocketIntegrationTest, gibibyteRequestIsCutOffWithBoundedMemory)
{
    const auto socket = acquireAndStart();
    ASSERT_TRUE(socket);
    const long before = residentKiB();

    // Offers 1 GiB from a 1 MiB buffer; stops when the socket stops reading.
    auto flood = std::async(std::launch::async, [path = socketPath()] {
        const int fd = connectToLocalSocket(path);
        const std::string block(1 << 20, 'z');
        std::size_t sent = 0;
        while (sent < (std::size_t{1} << 30)) {
            const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        std::string reply = cc::testsupport::readToEnd(fd);
        ::close(fd);
        return std::make_pair(sent, reply);
    });
    EXPECT_TRUE(
        cc::testsupport::waitUntil([&] { return flood.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                   std::chrono::seconds(60)));
    const auto [sent, reply] = flood.get();
    const std::size_t limit = socket->limits().maxRequestSize;
    EXPECT_LT(sent, std::size_t{1} << 30);
    EXPECT_EQ(reply, "reply to oversized:" + std::to_string(limit) + ":" + std::string(20, 'z'));
    EXPECT_LT(residentKiB() - before, static_cast<long>(4 * limit / 1024)) << "the request was buffered whole";

    EXPECT_EQ(exchangeWhileServing("next"), "reply to complete:4:next");
}

TEST_F(ServicesSocketIntegrationTest, tricklingPeerIsDroppedWhileOthersAreServed)
{
    ServicesSocket::Limits limits;
    limits.requestTimeout = std::chrono::milliseconds(400);
    const auto socket = acquireAndStart(limits);
    ASSERT_TRUE(socket);

    // One byte at a time, for as long as the socket takes them (at most 30 s).
    std::atomic<bool> started = false;
    auto trickle = std::async(std::launch::async, [path = socketPath(), &started] {
        const int fd = connectToLocalSocket(path);
        started = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool dropped = false;
        while (!dropped && std::chrono::steady_clock::now() < until) {
            dropped = ::send(fd, "x", 1, MSG_NOSIGNAL) != 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(fd);
        return dropped;
    });
    ASSERT_TRUE(cc::testsupport::waitUntil([&] { return started.load(); }));
    EXPECT_EQ(exchangeWhileServing("quick"), "reply to complete:5:quick");

    EXPECT_TRUE(cc::testsupport::waitUntil(
        [&] { return trickle.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(40)));
    EXPECT_TRUE(trickle.get()) << "the trickling peer was never dropped";
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bytes, "quick");
}

TEST_F(ServicesSocketIntegrationTest, requestsAreAnsweredWhileACallRunsANestedLoop)
{
    auto acquisition = ServicesSocket::tryAcquire(socketPath());
    ASSERT_TRUE(acquisition.socket);
    // "long" holds its call in a nested loop, as a modal prompt does, until "release" comes.
    std::atomic<bool> longStarted = false;
    bool released = false;
    std::vector<std::string> order;
    acquisition.socket->start([&](const ServicesSocket::Request& request) {
        order.push_back("begin " + request.bytes);
        if (request.bytes == "long") {
            longStarted = true;
            runNestedLoopUntil([&] { return released; });
        }
        if (request.bytes == "release") {
            released = true;
        }
        order.push_back("end " + request.bytes);
        return "done " + request.bytes;
    });

    // The peers run on threads of their own: this thread is inside the long call meanwhile.
    auto longCall =
        std::async(std::launch::async, [path = socketPath()] { return exchangeOverLocalSocket(path, "long"); });
    auto others = std::async(std::launch::async, [path = socketPath(), &longStarted, &longCall] {
        while (!longStarted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto quick = exchangeOverLocalSocket(path, "quick");
        const bool longStillRunning = longCall.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
        const auto release = exchangeOverLocalSocket(path, "release");
        return std::make_tuple(quick, longStillRunning, release, longCall.get());
    });
    ASSERT_TRUE(cc::testsupport::waitUntil(
        [&] { return others.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(30)));
    const auto [quick, longStillRunning, release, longReply] = others.get();
    EXPECT_EQ(quick, "done quick");
    EXPECT_TRUE(longStillRunning) << "the quick request waited for the long call";
    EXPECT_EQ(release, "done release");
    EXPECT_EQ(longReply, "done long");
    EXPECT_EQ(order,
              (std::vector<std::string>{"begin long", "begin quick", "end quick", "begin release", "end release",
                                        "end long"}));
}

// A reply larger than the socket's buffer goes out as its peer reads it: meanwhile the event
// loop serves others, and a peer that never reads is dropped after the reply timeout.
TEST_F(ServicesSocketIntegrationTest, aPeerThatDoesNotReadItsReplyHoldsUpNobody)
{
    ServicesSocket::Limits limits;
    limits.replyTimeout = std::chrono::seconds(5);
    auto acquisition = ServicesSocket::tryAcquire(socketPath(), limits);
    ASSERT_TRUE(acquisition.socket);
    const std::string big(8 << 20, 'r');
    std::atomic<int> answered = 0;
    acquisition.socket->start([&](const ServicesSocket::Request& request) {
        ++answered;
        return request.bytes == "small" ? std::string("done small") : big;
    });

    // Sends its request and reads nothing until told; then reads whatever comes.
    const auto sendOnly = [path = socketPath()](const std::string& request) {
        const int fd = connectToLocalSocket(path);
        [[maybe_unused]] const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        return fd;
    };
    std::promise<void> smallDone;
    auto patient = std::async(std::launch::async, [&, ready = smallDone.get_future()]() mutable {
        const int fd = sendOnly("big, read later");
        ready.wait();
        auto reply = cc::testsupport::readToEnd(fd);
        ::close(fd);
        return reply;
    });
    auto neverReads = std::async(std::launch::async, [&] { return sendOnly("big, never read"); });
    auto small = std::async(std::launch::async, [&, path = socketPath()] {
        while (answered < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        auto reply = exchangeOverLocalSocket(path, "small");
        smallDone.set_value();
        return reply;
    });
    ASSERT_TRUE(cc::testsupport::waitUntil(
        [&] { return patient.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(30)));
    EXPECT_EQ(small.get(), "done small") << "answered while two replies were still waiting to be read";
    EXPECT_TRUE(patient.get() == big) << "the whole reply, once its peer read it";

    const int idle = neverReads.get();
    EXPECT_TRUE(cc::testsupport::waitUntil([&] { return acquisition.socket->openConnections() == 0; },
                                           std::chrono::seconds(20)))
        << "the peer that never reads is dropped";
    ::close(idle);
}

TEST_F(ServicesSocketIntegrationTest, callsPastTheNestingLimitWaitTheirTurn)
{
    ServicesSocket::Limits limits;
    limits.maxNestedCalls = 1;
    auto acquisition = ServicesSocket::tryAcquire(socketPath(), limits);
    ASSERT_TRUE(acquisition.socket);
    ServicesSocket& socket = *acquisition.socket;
    // "long" stays in its nested loop until a second connection is in, then returns.
    std::vector<std::string> order;
    std::atomic<bool> longStarted = false;
    socket.start([&](const ServicesSocket::Request& request) {
        order.push_back("begin " + request.bytes);
        if (request.bytes == "long") {
            longStarted = true;
            runNestedLoopUntil([&] { return socket.openConnections() == 2; });
        }
        order.push_back("end " + request.bytes);
        return "done " + request.bytes;
    });

    // The peers run on threads of their own: this thread is inside the long call meanwhile.
    auto longCall =
        std::async(std::launch::async, [path = socketPath()] { return exchangeOverLocalSocket(path, "long"); });
    auto quick = std::async(std::launch::async, [path = socketPath(), &longStarted] {
        while (!longStarted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return exchangeOverLocalSocket(path, "quick");
    });
    ASSERT_TRUE(
        cc::testsupport::waitUntil([&] { return quick.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                   std::chrono::seconds(30)));
    EXPECT_EQ(quick.get(), "done quick");
    EXPECT_EQ(longCall.get(), "done long");
    EXPECT_EQ(order, (std::vector<std::string>{"begin long", "end long", "begin quick", "end quick"}));
}

TEST_F(ServicesSocketIntegrationTest, peerOfAnotherUserIsClosedUnread)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a peer under another user id";
    }
    const auto socket = acquireAndStart();
    ASSERT_TRUE(socket);
    // Let the other user reach the socket at all, so only the credential check stands in its way.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(socketPath(), std::filesystem::perms::all);

    doubles::RecordingLog log;
    // Exit status of a forked peer: 0 no answer, 1 an answer, 2 could not connect.
    const auto peerAs = [this](std::optional<uid_t> uid, const std::string& request = "add-to\n/tmp/x.wav") {
        const pid_t child = ::fork();
        if (child == 0) {
            if (uid && ::setuid(*uid) != 0) {
                ::_exit(3);
            }
            const auto reply = exchangeOverLocalSocket(socketPath(), request);
            ::_exit(!reply ? 2 : reply->empty() ? 0 : 1);
        }
        int status = -1;
        EXPECT_TRUE(cc::testsupport::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    EXPECT_EQ(peerAs(65534), 0) << "nobody's connection gets no answer";
    EXPECT_EQ(peerAs(65534, encodeRequest({statusRequest, {}})), 0) << "nor does nobody's status request";
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(log.texts(LogCategory::services).size(), 2U);
    EXPECT_TRUE(log.has(LogCategory::services, {"refused", "a process of another user"}));
    EXPECT_EQ(peerAs(std::nullopt), 1) << "our own user's does";
    EXPECT_EQ(requests.size(), 1u);
}

TEST_F(ServicesSocketIntegrationTest, lockDecidesTheOwnerUntilTheSocketGoesAway)
{
    auto first = ServicesSocket::tryAcquire(socketPath());
    ASSERT_EQ(first.status, Status::acquired) << first.message;

    const auto second = ServicesSocket::tryAcquire(socketPath());
    EXPECT_EQ(second.status, Status::alreadyRunning);
    EXPECT_EQ(second.socket, nullptr);
    EXPECT_TRUE(std::filesystem::exists(socketPath()));

    first.socket.reset();
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
    EXPECT_EQ(ServicesSocket::tryAcquire(socketPath()).status, Status::acquired);
}

TEST_F(ServicesSocketIntegrationTest, withoutHandlerTheRequestIsReadAndClosedUnanswered)
{
    auto acquisition = ServicesSocket::tryAcquire(socketPath());
    ASSERT_TRUE(acquisition.socket);
    acquisition.socket->start({});
    EXPECT_EQ(exchangeWhileServing("add-to\n/tmp/x.wav"), "");
}

TEST_F(ServicesSocketIntegrationTest, tooLongPathFails)
{
    const auto acquisition = ServicesSocket::tryAcquire(dir.path() / std::string(120, 'x'));
    EXPECT_EQ(acquisition.status, Status::failed);
    EXPECT_NE(acquisition.message.find("too long"), std::string::npos);
}

// servicesFolder() reads XDG_RUNTIME_DIR; each case sets it and puts the old value back.
class ServicesFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* value = std::getenv("XDG_RUNTIME_DIR")) {
            saved = value;
        }
    }
    void TearDown() override
    {
        if (saved) {
            setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
    }

    std::optional<std::string> saved;
    cc::testsupport::TempDir runtime;
};

TEST_F(ServicesFolderTest, createdForTheUserAloneInsideTheRuntimeFolder)
{
    setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
    ::umask(0022);
    std::string error;
    const auto folder = servicesFolder(error);
    ASSERT_TRUE(folder) << error;
    EXPECT_EQ(*folder, runtime.path() / "corvena-connect");
    struct stat info {};
    ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(servicesFolder(error), folder) << "an existing good folder is used again";
}

TEST_F(ServicesFolderTest, unsafeFolderIsRefused)
{
    setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
    const auto folder = runtime.path() / "corvena-connect";
    const auto elsewhere = runtime.makeDir("elsewhere");
    ::chmod(elsewhere.c_str(), 0700);

    struct Case {
        const char* name;
        std::function<void()> make;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"group can enter",
         [&] {
             ::mkdir(folder.c_str(), 0750);
             ::chmod(folder.c_str(), 0750);
         },
         "other users can enter it"},
        {"symbolic link", [&] { std::filesystem::create_directory_symlink(elsewhere, folder); }, "not a folder"},
        {"plain file", [&] { runtime.writeFile("corvena-connect", ""); }, "not a folder"},
        {"another owner",
         [&] {
             ::mkdir(folder.c_str(), 0700);
             if (::geteuid() == 0) {
                 [[maybe_unused]] const int ignored = ::chown(folder.c_str(), 65534, 65534);
             }
         },
         "belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another owner" && ::geteuid() != 0) {
            continue; // cannot give a folder away without root
        }
        std::filesystem::remove_all(folder);
        c.make();
        std::string error;
        EXPECT_EQ(servicesFolder(error), std::nullopt);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Without a runtime folder: the user's own cache folder, made for the user alone where it is
// missing, never a shared folder such as /tmp that another user could fill first.
TEST_F(ServicesFolderTest, withoutRuntimeFolderFallsBackToAPrivateFolderInTheHomeCache)
{
    const auto savedVariable = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto savedHome = savedVariable("HOME");
    const auto savedCache = savedVariable("XDG_CACHE_HOME");
    const cc::testsupport::TempDir home;
    setenv("HOME", home.str().c_str(), 1);
    const auto tmpFallback = "/tmp/corvena-connect-" + std::to_string(::geteuid());
    const bool tmpFallbackExisted = std::filesystem::exists(tmpFallback);
    ::umask(0022);

    struct Row {
        const char* runtime; // null: unset
        std::optional<std::string> cache; // absent: unset
        std::filesystem::path expected;
    };
    const Row rows[] = {
        {nullptr, std::nullopt, home.path() / ".cache/corvena-connect"},
        {"relative/run", std::nullopt, home.path() / ".cache/corvena-connect"}, // not absolute: ignored
        {nullptr, "relative/cache", home.path() / ".cache/corvena-connect"},
        {nullptr, home.str() + "/my cache/deeper", home.path() / "my cache/deeper/corvena-connect"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected.string());
        std::filesystem::remove_all(home.path() / ".cache");
        std::filesystem::remove_all(home.path() / "my cache");
        row.runtime ? setenv("XDG_RUNTIME_DIR", row.runtime, 1) : unsetenv("XDG_RUNTIME_DIR");
        row.cache ? setenv("XDG_CACHE_HOME", row.cache->c_str(), 1) : unsetenv("XDG_CACHE_HOME");
        std::string error;
        EXPECT_EQ(servicesFolder(error), row.expected) << error;
        // The folder and the cache folders made for it are the user's alone.
        for (auto folder = row.expected; folder != home.path(); folder = folder.parent_path()) {
            struct stat info {};
            ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
            EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
        }
        EXPECT_EQ(servicesFolder(error), row.expected) << "an existing good folder is used again";
    }
    EXPECT_EQ(std::filesystem::exists(tmpFallback), tmpFallbackExisted) << "nothing is made in /tmp";

    savedHome ? setenv("HOME", savedHome->c_str(), 1) : unsetenv("HOME");
    savedCache ? setenv("XDG_CACHE_HOME", savedCache->c_str(), 1) : unsetenv("XDG_CACHE_HOME");
}

} // namespace
