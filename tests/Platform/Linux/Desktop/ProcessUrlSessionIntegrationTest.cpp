// The URL session whose transfers run in a process of their own (this test binary run as a
// child, and the fetch helper the app runs), against a local HTTP server: it answers as the
// in-process session does.
#include "Platform/Linux/Desktop/ProcessUrlSession.h"
#include "Platform/Linux/Desktop/QtUrlSession.h"
#include "Platform/Linux/Desktop/UrlTransfer.h"
#include "Platform/Portable/ProcessRunner.h"
#include "Support/ChildMain.h"
#include "Support/LocalHttpServer.h"
#include "Support/QtEventLoop.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace cc::platform::linux_backend {
namespace {

using testsupport::LocalHttpServer;
using testsupport::waitUntil;
using namespace std::chrono_literals;

const bool registered = testsupport::registerChildMain("url-session-get", [](int& argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const std::string url = argv[1];
    int applicationArgc = 1;
    return runUrlTransfer(applicationArgc, argv, url);
});

ProcessUrlSession::Command thisBinary()
{
    return {"/proc/self/exe", {}, {{"CC_TEST_CHILD", "url-session-get"}}};
}

struct Result {
    bool called = false;
    bool onMainThread = false;
    std::optional<std::string> body;
    std::optional<std::string> error;
    bool operator==(const Result& other) const { return body == other.body && error == other.error; }
};

Result fetch(UrlSession& session, const std::string& url)
{
    auto result = std::make_shared<Result>();
    session.dataTask(url, [result](std::optional<std::string> body, std::optional<std::string> error) {
        EXPECT_FALSE(result->called) << "completion ran twice";
        const bool mainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        *result = {true, mainThread, std::move(body), std::move(error)};
    });
    EXPECT_FALSE(result->called) << "completion ran inside dataTask";
    EXPECT_TRUE(waitUntil([&] { return result->called; }, 30s)) << url;
    return *result;
}

LocalHttpServer::Response answer(int status, std::string body)
{
    LocalHttpServer::Response response;
    response.status = status;
    response.body = std::move(body);
    response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    return response;
}

TEST(ProcessUrlSession, AnswersEachRequestAsTheInProcessSessionDoes)
{
    ASSERT_TRUE(registered);
    quint16 closedPort = 0;
    {
        LocalHttpServer gone;
        closedPort = gone.port();
    }
    LocalHttpServer server;
    server.route("/updates", answer(200, "<html><pre>{\"a\":\"\xC3\xA9\\u2192\"}</pre></html>\n"));
    server.route("/binary", answer(200, std::string("B\0E\r\n\xFF", 6)));
    server.route("/empty", answer(200, ""));
    server.route("/missing", answer(404, "<h1>404 Not Found</h1>"));
    server.route("/broken", answer(500, "<h1>500</h1>"));
    auto moved = answer(302, "");
    moved.headers.emplace_back("Location", "/updates");
    server.route("/moved", moved);
    LocalHttpServer::Response hangUp;
    hangUp.mode = LocalHttpServer::Response::Mode::hangUp;
    server.route("/hang-up", hangUp);
    const std::vector<std::string> urls = {
        server.url("/updates"),
        server.url("/binary"),
        server.url("/empty"),
        server.url("/missing"),
        server.url("/broken"),
        server.url("/moved"),
        server.url("/hang-up"),
        "http://127.0.0.1:" + std::to_string(closedPort) + "/updates",
        "not a url",
        "gopher://127.0.0.1/updates",
    };
    QtUrlSession inProcess;
    ProcessUrlSession thisTest(thisBinary());
    ProcessUrlSession app({CC_FETCH_EXECUTABLE, {}, {}});
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        const auto expected = fetch(inProcess, url);
        for (auto* session : {&thisTest, &app}) {
            const auto result = fetch(*session, url);
            EXPECT_EQ(result.body, expected.body);
            EXPECT_EQ(result.error, expected.error);
            EXPECT_TRUE(result.onMainThread);
        }
    }
    EXPECT_EQ(fetch(app, server.url("/updates")).body, "<html><pre>{\"a\":\"\xC3\xA9\\u2192\"}</pre></html>\n");
}

TEST(ProcessUrlSession, TheAppMapsNoNetworkLibrary)
{
    // The dynamic section of the app's executable: what it needs loaded at its start.
    const auto needed = runProcessCapturingOutput("/usr/bin/objdump", {"-p", CC_APP_EXECUTABLE});
    ASSERT_TRUE(needed.has_value());
    EXPECT_NE(needed->find("libQt6Widgets"), std::string::npos);
    EXPECT_EQ(needed->find("libQt6Network"), std::string::npos);
}

TEST(ProcessUrlSession, ProcessThatCannotRunOrDiesEndsAsAnErrorAndADestroyedSessionCallsNothing)
{
    LocalHttpServer server;
    server.route("/updates", answer(200, "page"));
    for (const auto& command : {ProcessUrlSession::Command{"/nonexistent/corvena-connect", {}, {}},
                                ProcessUrlSession::Command{"/bin/false", {}, {}}}) {
        SCOPED_TRACE(command.program);
        ProcessUrlSession session(command);
        const auto result = fetch(session, server.url("/updates"));
        EXPECT_EQ(result.body, std::nullopt);
        EXPECT_EQ(result.error, "The request could not be made.");
    }

    LocalHttpServer::Response silent;
    silent.mode = LocalHttpServer::Response::Mode::neverAnswer;
    server.route("/silent", silent);
    auto called = std::make_shared<bool>(false);
    {
        ProcessUrlSession session(thisBinary());
        session.dataTask(server.url("/silent"), [called](auto, auto) { *called = true; });
        waitUntil([&] { return !server.requests().empty() && server.requests().back().target == "/silent"; });
    }
    // The helper ended with the session: its connection closes, and nothing was called.
    EXPECT_TRUE(waitUntil([&] { return server.closedConnections() == 1; }));
    EXPECT_FALSE(*called);
}

} // namespace
} // namespace cc::platform::linux_backend
