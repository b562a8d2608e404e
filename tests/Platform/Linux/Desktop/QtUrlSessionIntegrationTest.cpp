#include "Platform/Linux/Desktop/QtUrlSession.h"

#include "CorvenaConnect/UpdateChecker.h"
#include "Doubles/FakeApplication.h"
#include "Doubles/FakeBundle.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Doubles/RecordingUrlOpener.h"
#include "Doubles/ScriptedUser.h"
#include "Platform/Linux/QtMainQueue.h"
#include "Support/LocalHttpServer.h"
#include "Support/QtEventLoop.h"

#include <gtest/gtest.h>

#include <QThread>

#include <memory>
#include <thread>

namespace cc::platform::linux_backend {
namespace {

using testsupport::LocalHttpServer;
using testsupport::waitUntil;
using namespace std::chrono_literals;

struct Result {
    bool called = false;
    std::optional<std::string> body;
    std::optional<std::string> error;
};

// One download, waited for on the event loop.
Result fetch(QtUrlSession& session, const std::string& url)
{
    auto result = std::make_shared<Result>();
    session.dataTask(url, [result](std::optional<std::string> body, std::optional<std::string> error) {
        EXPECT_FALSE(result->called) << "completion ran twice";
        *result = {true, std::move(body), std::move(error)};
    });
    EXPECT_FALSE(result->called) << "completion ran inside dataTask";
    EXPECT_TRUE(waitUntil([&] { return result->called; }, 20s)) << url;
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

LocalHttpServer::Response behaving(LocalHttpServer::Response::Mode mode)
{
    LocalHttpServer::Response response;
    response.mode = mode;
    return response;
}

TEST(QtUrlSession, DeliversTheBodyOfAPlainGet)
{
    LocalHttpServer server;
    server.route("/updates", answer(200, "<html><pre>{}</pre></html>\n"));
    QtUrlSession session;

    const auto result = fetch(session, server.url("/updates"));
    EXPECT_EQ(result.body, "<html><pre>{}</pre></html>\n");
    EXPECT_EQ(result.error, std::nullopt);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/updates");
}

TEST(QtUrlSession, HttpErrorStatusesDeliverTheirBodyWithoutAnError)
{
    LocalHttpServer server;
    QtUrlSession session;
    for (const int status : {400, 403, 404, 500, 502, 503}) {
        const std::string path = "/status/" + std::to_string(status);
        const std::string body =
            "<html><h1>" + std::to_string(status) + " " + testsupport::reasonPhrase(status) + "</h1></html>";
        server.route(path, answer(status, body));
        const auto result = fetch(session, server.url(path));
        EXPECT_EQ(result.body, body) << status;
        EXPECT_EQ(result.error, std::nullopt) << status;
    }
    const auto empty = fetch(session, server.url("/nowhere"));
    EXPECT_EQ(empty.error, std::nullopt);
    EXPECT_NE(empty.body->find("Not Found"), std::string::npos);
}

TEST(QtUrlSession, FollowsRedirects)
{
    LocalHttpServer server;
    auto moved = answer(302, "");
    moved.headers.emplace_back("Location", "/updates/current");
    server.route("/updates", moved);
    server.route("/updates/current", answer(200, "current page"));
    QtUrlSession session;

    EXPECT_EQ(fetch(session, server.url("/updates")).body, "current page");
}

TEST(QtUrlSession, TransportFailuresEndAsErrorsWithoutBody)
{
    quint16 closedPort = 0;
    {
        LocalHttpServer gone;
        closedPort = gone.port();
    }
    LocalHttpServer server;
    server.route("/hang-up", behaving(LocalHttpServer::Response::Mode::hangUp));
    QtUrlSession session;

    const std::string urls[] = {
        "http://127.0.0.1:" + std::to_string(closedPort) + "/updates",
        server.url("/hang-up"),
        "not a url",
        "gopher://127.0.0.1/updates",
    };
    for (const auto& url : urls) {
        const auto result = fetch(session, url);
        EXPECT_EQ(result.body, std::nullopt) << url;
        EXPECT_TRUE(result.error.has_value()) << url;
    }
}

TEST(QtUrlSession, ServerThatNeverAnswersEndsAsAnError)
{
    LocalHttpServer server;
    server.route("/updates", behaving(LocalHttpServer::Response::Mode::neverAnswer));
    QtUrlSession session({.stallTimeout = 300ms, .totalTimeout = 60s, .maxBodyBytes = 1024});

    const auto result = fetch(session, server.url("/updates"));
    EXPECT_EQ(result.body, std::nullopt);
    EXPECT_EQ(result.error, "The request timed out.");
}

TEST(QtUrlSession, ServerThatTricklesEndsAtTheTotalTimeout)
{
    LocalHttpServer server;
    auto trickle = behaving(LocalHttpServer::Response::Mode::trickle);
    trickle.trickleInterval = 20ms;
    server.route("/updates", trickle);
    QtUrlSession session({.stallTimeout = 500ms, .totalTimeout = 1500ms, .maxBodyBytes = 1 << 30});

    const auto result = fetch(session, server.url("/updates"));
    EXPECT_EQ(result.body, std::nullopt);
    EXPECT_EQ(result.error, "The request timed out.");
}

TEST(QtUrlSession, BodyPastTheCapEndsAsAnError)
{
    LocalHttpServer server;
    const qint64 cap = 1024 * 1024;
    const std::string atCap(static_cast<std::size_t>(cap), 'a');
    const std::string pastCap(static_cast<std::size_t>(cap) + 1, 'b');
    server.route("/at-cap", answer(200, atCap));
    server.route("/announced", answer(200, pastCap));
    auto unannounced = answer(200, std::string(3 * static_cast<std::size_t>(cap), 'c'));
    unannounced.sendContentLength = false;
    server.route("/unannounced", unannounced);
    QtUrlSession session({.stallTimeout = 10s, .totalTimeout = 60s, .maxBodyBytes = cap});

    EXPECT_EQ(fetch(session, server.url("/at-cap")).body, atCap);
    for (const char* path : {"/announced", "/unannounced"}) {
        const auto result = fetch(session, server.url(path));
        EXPECT_EQ(result.body, std::nullopt) << path;
        EXPECT_EQ(result.error, "The response is too large.") << path;
    }
}

// A local server on a thread of its own, so that it keeps sending while this thread is busy.
class ServerOnItsOwnThread {
public:
    explicit ServerOnItsOwnThread(LocalHttpServer::Response response)
    {
        thread_.start();
        context_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &context_,
            [this, response] {
                server_ = std::make_unique<LocalHttpServer>();
                server_->route("/", response);
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServerOnItsOwnThread()
    {
        QMetaObject::invokeMethod(
            &context_, [this] { server_.reset(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    std::string url() const { return server_->url("/"); }
    qint64 floodBytesSent()
    {
        qint64 sent = 0;
        QMetaObject::invokeMethod(
            &context_, [this, &sent] { sent = server_->floodBytesSent(); }, Qt::BlockingQueuedConnection);
        return sent;
    }

private:
    QThread thread_;
    QObject context_;
    std::unique_ptr<LocalHttpServer> server_;
};

TEST(QtUrlSession, AnEndlessBodyIsNotReadFarPastTheCapWhileTheThreadIsBusy)
{
    ServerOnItsOwnThread server(behaving(LocalHttpServer::Response::Mode::flood));
    const qint64 cap = QtUrlSession::Options{}.maxBodyBytes;
    QtUrlSession session;
    auto result = std::make_shared<Result>();
    session.dataTask(server.url(), [result](std::optional<std::string> body, std::optional<std::string> error) {
        *result = {true, std::move(body), std::move(error)};
    });
    // This thread busy elsewhere for a moment (drawing a window, say) while the body pours in:
    // what is read meanwhile waits in a bounded buffer, not in memory without end.
    waitUntil([&] { return server.floodBytesSent() > 0; });
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(waitUntil([&] { return result->called; }, 20s));
    EXPECT_EQ(result->error, "The response is too large.");
    const qint64 sent = server.floodBytesSent();
    EXPECT_LT(sent, 3 * cap) << "the transfer read " << sent / (1024 * 1024) << " MiB for a cap of "
                             << cap / (1024 * 1024) << " MiB";
}

// Sends the update checker's request to the local server instead.
class ToLocalServer final : public UrlSession {
public:
    ToLocalServer(UrlSession& inner, std::string target) : inner_(inner), target_(std::move(target)) {}
    void dataTask(const std::string& url, Completion completion) override
    {
        asked.push_back(url);
        inner_.dataTask(target_, std::move(completion));
    }
    std::vector<std::string> asked;

private:
    UrlSession& inner_;
    std::string target_;
};

TEST(QtUrlSession, UpdateCheckEndToEnd)
{
    LocalHttpServer server;
    server.route("/updates",
                 answer(200,
                        "<html><body><h1>Corvena updates</h1>\n<pre id=\"manifest\">\n"
                        "{&quot;corvena_connect&quot;:{&quot;latest_version&quot;:&quot;1.3.0&quot;,"
                        "&quot;download_url&quot;:&quot;https://corvena.com/dl?v=1.3&amp;os=linux&quot;,"
                        "&quot;notes&quot;:&quot;Copies resume after sleep.&quot;}}\n</pre></body></html>"));
    QtUrlSession network;
    ToLocalServer session(network, server.url("/updates"));
    QtMainQueue mainQueue;
    doubles::InMemoryUserDefaults defaults;
    doubles::ScriptedUser user;
    doubles::FakeApplication application;
    doubles::RecordingUrlOpener opener;
    doubles::FakeBundle bundle;
    bundle.info["CFBundleShortVersionString"] = "1.2";
    SystemClock clock;
    UpdateChecker checker(defaults, session, mainQueue, user, application, opener, bundle, clock);

    user.pressButton("Download");
    checker.checkForUpdatesIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return !user.shownAlerts().empty(); }, 20s));
    EXPECT_EQ(session.asked, std::vector<std::string>{checker.updatesURL()});
    EXPECT_TRUE(defaults.date(UpdateChecker::lastCheckKey).has_value());
    EXPECT_EQ(user.shownAlerts()[0].messageText, "Update Available");
    EXPECT_EQ(user.shownAlerts()[0].informativeText,
              "Corvena Connect 1.3.0 is available.\n\nCopies resume after sleep.");
    EXPECT_EQ(application.activations, 1);
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://corvena.com/dl?v=1.3&os=linux"});

    // The server hangs up without answering: the check the user asked for ends in the error alert.
    server.route("/updates", behaving(LocalHttpServer::Response::Mode::hangUp));
    user.pressButton("OK");
    checker.checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return user.shownAlerts().size() == 2; }, 20s));
    EXPECT_EQ(user.shownAlerts()[1].messageText, "Couldn't Check for Updates");
}

} // namespace
} // namespace cc::platform::linux_backend
