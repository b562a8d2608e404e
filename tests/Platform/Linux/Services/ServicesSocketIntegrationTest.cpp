// The services socket in this process: who may talk to it, what a request is, the lock, and
// the folder it lives in.
#include "Doubles/TempDir.h"
#include "Platform/Linux/Services/ServicesSocket.h"
#include "Support/QtEventLoop.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace {

using cc::platform::linux_backend::ServicesSocket;
using cc::platform::linux_backend::servicesFolder;
using Status = ServicesSocket::Status;

sockaddr_un addressOf(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// Connects, sends `request`, shuts down the sending side and reads until the server closes.
// Only system calls, so a forked child may use it. Absent when the connection fails.
std::optional<std::string> exchange(const std::filesystem::path& path, const std::string& request)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break; // the server stopped reading: read what it answered
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof(chunk))) > 0) {
        reply.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

std::string readRequest(const ServicesSocket::Request& request)
{
    return (request.oversized ? "oversized:" : "complete:") + std::to_string(request.bytes.size()) + ":"
           + request.bytes.substr(0, 20);
}

class ServicesSocketIntegrationTest : public ::testing::Test {
protected:
    std::filesystem::path socketPath() const { return dir.path() / "services.sock"; }

    std::unique_ptr<ServicesSocket> acquireAndStart()
    {
        auto acquisition = ServicesSocket::tryAcquire(socketPath());
        EXPECT_EQ(acquisition.status, Status::acquired) << acquisition.message;
        if (acquisition.socket) {
            acquisition.socket->start([this](const ServicesSocket::Request& request) {
                requests.push_back(request);
                return "reply to " + readRequest(request);
            });
        }
        return std::move(acquisition.socket);
    }

    // Runs `exchange` on another thread while this one serves the socket.
    std::optional<std::string> exchangeWhileServing(const std::string& request)
    {
        auto reply = std::async(std::launch::async, [path = socketPath(), request] { return exchange(path, request); });
        EXPECT_TRUE(cc::testsupport::waitUntil(
            [&reply] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return reply.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? reply.get() : std::nullopt;
    }

    cc::doubles::TempDir dir;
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
        {overLimit, "reply to oversized:" + std::to_string(ServicesSocket::Limits().maxRequestSize) + ":" + std::string(20, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.size());
        EXPECT_EQ(exchangeWhileServing(c.request), c.reply);
    }
    EXPECT_EQ(requests.size(), cases.size());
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

    // Exit status of a forked peer: 0 no answer, 1 an answer, 2 could not connect.
    const auto peerAs = [this](std::optional<uid_t> uid) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (uid && ::setuid(*uid) != 0) {
                ::_exit(3);
            }
            const auto reply = exchange(socketPath(), "add-to\n/tmp/x.wav");
            ::_exit(!reply ? 2 : reply->empty() ? 0 : 1);
        }
        int status = -1;
        EXPECT_TRUE(cc::testsupport::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    EXPECT_EQ(peerAs(65534), 0) << "nobody's connection gets no answer";
    EXPECT_TRUE(requests.empty());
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
    cc::doubles::TempDir runtime;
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
        {"group can enter", [&] { ::mkdir(folder.c_str(), 0750); ::chmod(folder.c_str(), 0750); }, "other users can enter it"},
        {"symbolic link", [&] { std::filesystem::create_directory_symlink(elsewhere, folder); }, "not a folder"},
        {"plain file", [&] { runtime.writeFile("corvena-connect", ""); }, "not a folder"},
        {"another owner", [&] {
             ::mkdir(folder.c_str(), 0700);
             if (::geteuid() == 0) {
                 [[maybe_unused]] const int ignored = ::chown(folder.c_str(), 65534, 65534);
             }
         }, "belongs to another user"},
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

TEST_F(ServicesFolderTest, withoutRuntimeFolderFallsBackToAPrivateFolderInTmp)
{
    for (const bool unset : {true, false}) {
        if (unset) {
            unsetenv("XDG_RUNTIME_DIR");
        } else {
            setenv("XDG_RUNTIME_DIR", "relative/run", 1); // not absolute: ignored
        }
        const std::filesystem::path expected = "/tmp/corvena-connect-" + std::to_string(::geteuid());
        const bool existed = std::filesystem::exists(expected);
        std::string error;
        EXPECT_EQ(servicesFolder(error), expected) << error;
        if (!existed) {
            std::error_code ignored;
            std::filesystem::remove(expected, ignored);
        }
    }
}

} // namespace
