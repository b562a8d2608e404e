// The app shell run as a child process: start-up, termination by signal (also from inside a
// modal dialog), the single-instance guard and taking over a stale socket.
#include "Support/TempDir.h"
#include "Platform/Linux/QtApplication.h"
#include "Platform/Platform.h"
#include "Platform/Services.h"
#include "Platform/Linux/Services/ServicesClient.h"
#include "Platform/Linux/Services/ServicesSocket.h"
#include "Support/ChildMain.h"
#include "Support/ChildTestProcess.h"
#include "Support/QtEventLoop.h"

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>

namespace {

using cc::platform::ActivationPolicy;
using cc::platform::linux_backend::QtApplication;
using cc::platform::linux_backend::ServicesSocket;
using cc::testsupport::ChildTestProcess;

void say(const char* marker)
{
    std::printf("%s\n", marker);
    std::fflush(stdout);
}

// Prints a marker for each callback. In the "modal" scenario launching opens a modal dialog,
// as a prompt would, and tries to open another one once the first has returned.
class MarkerDelegate final : public cc::platform::ApplicationDelegate {
public:
    void applicationDidFinishLaunching() override
    {
        say("launched");
        const char* scenario = std::getenv("CC_SHELL_SCENARIO");
        if (scenario != nullptr && std::string(scenario) == "modal") {
            QTimer::singleShot(0, [] {
                QDialog prompt;
                prompt.setWindowTitle(QStringLiteral("Corvena Connect"));
                QTimer::singleShot(0, &prompt, [] { say("modal-shown"); });
                prompt.exec();
                say("modal-returned");
                QDialog next;
                next.exec();
                say("next-modal-returned");
            });
        }
    }
    void applicationWillTerminate() override { say("will-terminate"); }
};

// What the app's entry does with the shell.
int shellMain(int& argc, char** argv)
{
    auto acquisition = ServicesSocket::tryAcquire();
    if (acquisition.status == ServicesSocket::Status::alreadyRunning) {
        std::fprintf(stderr, "%s\n", acquisition.message.c_str());
        say("already-running");
        return 0;
    }
    if (acquisition.status == ServicesSocket::Status::failed) {
        std::fprintf(stderr, "%s\n", acquisition.message.c_str());
        return 3;
    }
    // As the app's entry does: the application belongs to the installed platform, and the
    // process ends without tearing it down.
    auto platform = std::make_unique<cc::platform::Platform>();
    auto app = std::make_unique<QtApplication>(argc, argv);
    app->setServicesSocket(std::move(acquisition.socket));
    platform->application = std::move(app);
    cc::platform::install(std::move(platform));
    static MarkerDelegate delegate;
    auto& application = *cc::platform::current().application;
    application.setDelegate(&delegate);
    application.setActivationPolicy(ActivationPolicy::accessory);
    const int status = application.run();
    say("run-returned");
    std::fflush(nullptr);
    std::_Exit(status);
}

const bool registered = cc::testsupport::registerChildMain("app-shell", &shellMain);

// Markers in the order they must appear.
void expectInOrder(const std::string& output, std::initializer_list<const char*> markers)
{
    std::size_t from = 0;
    for (const char* marker : markers) {
        const auto at = output.find(marker, from);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << marker << "\nin:\n" << output;
        from = at + std::strlen(marker);
    }
}

bool socketAnswers(const std::filesystem::path& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answered;
}

class QtApplicationIntegrationTest : public ::testing::Test {
protected:
    std::map<std::string, std::string> environment(const std::string& scenario = "plain") const
    {
        return {{"XDG_RUNTIME_DIR", runtime.str()}, {"CC_SHELL_SCENARIO", scenario}};
    }
    std::filesystem::path socketPath() const { return runtime.path() / "corvena-connect" / "services.sock"; }

    cc::testsupport::TempDir runtime;
};

TEST_F(QtApplicationIntegrationTest, terminationSignalsShutDownInOrderAndExitZero)
{
    ASSERT_TRUE(registered);
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        ChildTestProcess app("app-shell", environment());
        ASSERT_TRUE(app.waitForOutput("launched")) << app.standardError();
        EXPECT_TRUE(socketAnswers(socketPath()));

        app.sendSignal(signalNumber);

        EXPECT_EQ(app.waitForExit(), 0) << app.standardError();
        expectInOrder(app.standardOutput(), {"launched", "will-terminate", "run-returned"});
        EXPECT_FALSE(std::filesystem::exists(socketPath())) << "the socket file is removed at exit";
    }
}

TEST_F(QtApplicationIntegrationTest, signalDuringModalDialogEndsTheOuterLoopToo)
{
    ChildTestProcess app("app-shell", environment("modal"));
    ASSERT_TRUE(app.waitForOutput("modal-shown")) << app.standardError();

    app.sendSignal(SIGTERM);

    EXPECT_EQ(app.waitForExit(), 0) << app.standardError();
    expectInOrder(app.standardOutput(),
                  {"launched", "will-terminate", "modal-returned", "next-modal-returned", "run-returned"});
}

TEST_F(QtApplicationIntegrationTest, secondInstanceOfTheUserExitsAtOnce)
{
    ChildTestProcess first("app-shell", environment());
    ASSERT_TRUE(first.waitForOutput("launched")) << first.standardError();

    ChildTestProcess second("app-shell", environment());
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_NE(second.standardOutput().find("already-running"), std::string::npos);
    EXPECT_EQ(second.standardOutput().find("launched"), std::string::npos);
    EXPECT_NE(second.standardError().find("Corvena Connect is already running."), std::string::npos);

    EXPECT_TRUE(first.running());
    EXPECT_TRUE(socketAnswers(socketPath()));
    first.sendSignal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0);
}

TEST_F(QtApplicationIntegrationTest, socketLeftByAKilledInstanceIsTakenOver)
{
    {
        ChildTestProcess killed("app-shell", environment());
        ASSERT_TRUE(killed.waitForOutput("launched")) << killed.standardError();
        killed.sendSignal(SIGKILL);
        EXPECT_EQ(killed.waitForExit(), std::nullopt);
    }
    ASSERT_TRUE(std::filesystem::exists(socketPath())) << "a killed instance leaves its socket file";
    ASSERT_FALSE(socketAnswers(socketPath()));

    ChildTestProcess next("app-shell", environment());
    ASSERT_TRUE(next.waitForOutput("launched")) << next.standardError();
    EXPECT_TRUE(socketAnswers(socketPath()));
    next.sendSignal(SIGTERM);
    EXPECT_EQ(next.waitForExit(), 0);
}

TEST_F(QtApplicationIntegrationTest, staleSocketFileNobodyListensOnIsTakenOver)
{
    ASSERT_EQ(::mkdir(socketPath().parent_path().c_str(), 0700), 0);
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath().c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    ASSERT_FALSE(socketAnswers(socketPath()));

    ChildTestProcess app("app-shell", environment());
    ASSERT_TRUE(app.waitForOutput("launched")) << app.standardError();
    EXPECT_TRUE(socketAnswers(socketPath()));
    app.sendSignal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0);
}

TEST_F(QtApplicationIntegrationTest, unsafeServicesFolderStopsStartUp)
{
    ASSERT_EQ(::mkdir(socketPath().parent_path().c_str(), 0755), 0);

    ChildTestProcess app("app-shell", environment());

    EXPECT_EQ(app.waitForExit(), 3);
    EXPECT_EQ(app.standardOutput().find("launched"), std::string::npos);
    EXPECT_NE(app.standardError().find("other users can enter it"), std::string::npos) << app.standardError();
}

// In this process, over the test binary's QApplication.
class QtApplicationInProcessTest : public ::testing::Test {
protected:
    int argc = 1;
    char name[16] = "test";
    char* argv[2] = {name, nullptr};
};

TEST_F(QtApplicationInProcessTest, applicationIconComesFromAReadableImageOnly)
{
    QtApplication app(argc, argv);
    cc::testsupport::TempDir dir;
    const auto png = dir.path() / "AppIcon.png";
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(QString::fromStdString(png.string()), "PNG"));
    QApplication::setWindowIcon(QIcon());

    EXPECT_FALSE(app.setApplicationIconImage(dir.writeFile("AppIcon.icns", "not an image").string()));
    EXPECT_FALSE(app.setApplicationIconImage((dir.path() / "missing.png").string()));
    EXPECT_TRUE(QApplication::windowIcon().isNull()) << "a failed load leaves the icon alone";

    EXPECT_TRUE(app.setApplicationIconImage(png.string()));
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_FALSE(QApplication::windowIcon().pixmap(32, 32).isNull());
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
}

// The name the windows carry (the Wayland app id, the X class the desktop matches) is the
// installed desktop entry's, so the desktop shows the entry's icon and name for them.
TEST_F(QtApplicationInProcessTest, windowsCarryTheDesktopEntrysName)
{
    QtApplication app(argc, argv);
    const QString entry = QGuiApplication::desktopFileName();
    EXPECT_EQ(entry, "com.corvena.CorvenaConnect");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(CC_SOURCE_DIR) / "resources/desktop"
                                        / (entry.toStdString() + ".desktop.in")));
}

TEST_F(QtApplicationInProcessTest, comingToTheFrontActivatesTheModalDialog)
{
    QtApplication app(argc, argv);
    QDialog prompt;
    prompt.setWindowTitle(QStringLiteral("Corvena Connect"));
    prompt.setModal(true);
    prompt.show();
    QWidget other;
    other.setWindowTitle(QStringLiteral("Other"));
    other.show();
    other.activateWindow();
    ASSERT_TRUE(cc::testsupport::waitUntil([&] { return QApplication::activeWindow() == &other; }));

    app.activateIgnoringOtherApps();

    EXPECT_TRUE(cc::testsupport::waitUntil([&] { return QApplication::activeWindow() == &prompt; }));
}

TEST_F(QtApplicationInProcessTest, onlyAWindowShownRightAfterComingToTheFrontMayTakeTheFocus)
{
    QtApplication app(argc, argv);
    QDialog asked;
    asked.setAttribute(Qt::WA_ShowWithoutActivating);
    app.activateIgnoringOtherApps();
    asked.show();
    EXPECT_FALSE(asked.testAttribute(Qt::WA_ShowWithoutActivating)) << "shown as a window to focus";
    asked.hide();

    QDialog unasked;
    unasked.setAttribute(Qt::WA_ShowWithoutActivating);
    unasked.show();
    EXPECT_TRUE(unasked.testAttribute(Qt::WA_ShowWithoutActivating)) << "the request served one window only";
}

// A service's error reaches the user in an alert of the app's own, unless the service showed
// an alert for it already.
TEST_F(QtApplicationInProcessTest, serviceErrorIsShownUnlessTheServiceShowedItsOwnAlert)
{
    class Provider final : public cc::platform::ServicesProvider {
    public:
        void performService(const std::string&, const cc::platform::Pasteboard&, const std::string&,
                            std::optional<std::string>& error) override
        {
            if (ownAlert) {
                QDialog alert;
                QTimer::singleShot(50, &alert, &QDialog::accept);
                alert.exec();
            }
            error = "No audio files found in that selection.";
        }
        bool ownAlert = false;
    };
    const auto shownErrorAlerts = [] {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            const auto* box = qobject_cast<QMessageBox*>(widget);
            count += box != nullptr && box->isVisible() && box->windowTitle() == QStringLiteral("Corvena Connect")
                && box->text() == QStringLiteral("No audio files found in that selection.");
        }
        return count;
    };
    for (const bool ownAlert : {false, true}) {
        SCOPED_TRACE(ownAlert ? "the service showed its own alert" : "the service showed nothing");
        cc::testsupport::TempDir runtime;
        ::setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
        auto acquisition = ServicesSocket::tryAcquire();
        ASSERT_EQ(acquisition.status, ServicesSocket::Status::acquired) << acquisition.message;
        const auto socketPath = runtime.path() / "corvena-connect" / cc::platform::linux_backend::servicesSocketName;
        QtApplication app(argc, argv);
        Provider provider;
        provider.ownAlert = ownAlert;
        app.setServicesProvider(&provider);
        app.setServicesSocket(std::move(acquisition.socket));

        std::future<cc::platform::linux_backend::ServiceCallOutcome> call;
        QTimer::singleShot(0, [&] {
            call = std::async(std::launch::async, [&] {
                return cc::platform::linux_backend::callService({"addToCorvena", {"/m/notes.txt"}}, socketPath,
                                                                "/nonexistent");
            });
        });
        int alerts = -1;
        int turnsSinceAnswer = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // The alert comes once the answer has gone: give it a few turns of the loop.
            if (call.valid() && call.wait_for(std::chrono::seconds(0)) == std::future_status::ready
                && ++turnsSinceAnswer > 10) {
                alerts = shownErrorAlerts();
                app.terminate();
            }
        });
        poll.start(20);
        QTimer::singleShot(20'000, [&] { app.terminate(); });
        app.run();
        ASSERT_TRUE(call.valid());
        EXPECT_EQ(call.get().message, "No audio files found in that selection.");
        EXPECT_EQ(alerts, ownAlert ? 0 : 1);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
