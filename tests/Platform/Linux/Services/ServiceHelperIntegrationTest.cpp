// The helper `corvena-connect-service` as a file manager runs it, against the app's services
// socket served in this process: what reaches the provider, what the helper reports, peers
// that misbehave, and starting the app when none runs.
#include "Doubles/RecordingServicesProvider.h"
#include "Support/TempDir.h"
#include "Platform/Linux/Services/ServiceRequestAnswer.h"
#include "Platform/Linux/Services/ServicesSocket.h"
#include "Support/ChildMain.h"
#include "Support/LocalSocketPeer.h"
#include "Support/NotificationRecorder.h"
#include "Support/PrivateSessionBus.h"
#include "Support/QtEventLoop.h"
#include "Support/SecondUser.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace cc::platform::linux_backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct HelperRun {
    int exitCode = -1;
    std::string standardError;
};

// What an app launched by the helper does here: take the socket, answer every request with
// success and write one line per event into CC_FAKE_APP_LOG.
void logLine(const std::string& line)
{
    const int fd = ::open(std::getenv("CC_FAKE_APP_LOG"), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(fd, text.data(), text.size());
    ::close(fd);
}

int fakeAppMain(int& argc, char** argv)
{
    auto acquisition = ServicesSocket::tryAcquire();
    const std::string pid = std::to_string(::getpid());
    if (acquisition.status == ServicesSocket::Status::alreadyRunning) {
        logLine("gave-way " + pid);
        return 0;
    }
    if (acquisition.status != ServicesSocket::Status::acquired) {
        return 1;
    }
    QCoreApplication app(argc, argv);
    acquisition.socket->start([pid](const ServicesSocket::Request&) {
        logLine("served " + pid);
        return encodeReply(std::nullopt);
    });
    QTimer::singleShot(60s, &app, &QCoreApplication::quit); // never outlives a broken test for long
    return QCoreApplication::exec();
}

const bool registered = testsupport::registerChildMain("fake-app", &fakeAppMain);

class ServiceHelperIntegrationTest : public ::testing::Test {
protected:
    ServiceHelperIntegrationTest()
    {
        ::mkdir(folder().c_str(), 0700);
        auto acquisition = ServicesSocket::tryAcquire(folder() / servicesSocketName);
        EXPECT_EQ(acquisition.status, ServicesSocket::Status::acquired) << acquisition.message;
        socket = std::move(acquisition.socket);
        if (socket) {
            socket->start([this](const ServicesSocket::Request& request) {
                return answerServiceRequest(&provider, request.bytes, request.oversized);
            });
        }
    }

    fs::path folder() const { return runtime.path() / "corvena-connect"; }

    // Runs the helper while this thread serves the socket.
    HelperRun runHelper(const QStringList& arguments, const fs::path& workingDirectory = "/",
                        const QString& executable = QStringLiteral(CC_HELPER_EXECUTABLE),
                        const QString& busAddress = QString()) const
    {
        QProcess helper;
        auto env = QProcessEnvironment::systemEnvironment();
        if (helperHome) {
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            env.remove(QStringLiteral("XDG_CACHE_HOME"));
            env.insert(QStringLiteral("HOME"), QString::fromStdString(helperHome->string()));
        } else {
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.str()));
        }
        if (!busAddress.isEmpty()) {
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        }
        helper.setProcessEnvironment(env);
        helper.setWorkingDirectory(QString::fromStdString(workingDirectory.string()));
        helper.start(executable, arguments);
        if (standardInput) {
            helper.write(*standardInput);
            helper.closeWriteChannel();
        }
        EXPECT_TRUE(testsupport::waitUntil([&] { return helper.state() == QProcess::NotRunning; }, 30s));
        return {helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1,
                helper.readAllStandardError().toStdString()};
    }

    std::vector<std::string> selectionOfCall(std::size_t index) const
    {
        const auto* paths = std::get_if<std::vector<std::string>>(&provider.calls.at(index).selection);
        return paths ? *paths : std::vector<std::string>{};
    }

    // A file the user selected, there to be found.
    QString take() const { return QString::fromStdString(music.writeFile("a.wav", "RIFF").string()); }

    testsupport::TempDir runtime;
    testsupport::TempDir music;
    // Set: the helper runs without XDG_RUNTIME_DIR, with this home.
    std::optional<fs::path> helperHome;
    // Set: written to the helper's standard input, which is then closed.
    std::optional<QByteArray> standardInput;
    doubles::RecordingServicesProvider provider;
    std::unique_ptr<ServicesSocket> socket;
};

QString bytes(const std::string& text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

TEST_F(ServiceHelperIntegrationTest, everySelectedPathArrivesAsItWasNamed)
{
    ASSERT_TRUE(socket);
    testsupport::TempDir work;
    const fs::path cwd = work.makeDir("shown");
    const std::string quoted = work.str() + "/it's \"quoted\" $HOME `x`.wav";
    for (const char* name :
         {"shown/take one.wav", "shown/line\nbreak.wav", "shown/-leading dash.aif", "shown/sub/nested.wav", "up.wav",
          "shown/*.wav", "it's \"quoted\" $HOME `x`.wav", "shown/100%20x é日本.wav"}) {
        work.writeFile(name, "RIFF");
    }
    const std::vector<std::string> arguments = {
        "take one.wav",
        quoted,
        "line\nbreak.wav",
        "-leading dash.aif",
        "sub/./nested.wav",
        "../up.wav",
        "*.wav",
        // File managers that hand over URIs, percent-encoded as GLib and Qt write them.
        "file://" + cwd.string() + "/100%2520x%20%C3%A9%E6%97%A5%E6%9C%AC.wav",
        "file://localhost" + cwd.string() + "/line%0Abreak.wav",
    };
    QStringList qtArguments{QStringLiteral("add-to")};
    for (const auto& argument : arguments) {
        qtArguments << bytes(argument);
    }
    const auto run = runHelper(qtArguments, cwd);
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_EQ(run.standardError, "");

    ASSERT_EQ(provider.calls.size(), 1u);
    EXPECT_EQ(provider.calls[0].selector, "addToCorvena:userData:error:");
    const std::string shown = cwd.string();
    EXPECT_EQ(selectionOfCall(0),
              (std::vector<std::string>{shown + "/take one.wav", quoted, shown + "/line\nbreak.wav",
                                        shown + "/-leading dash.aif", shown + "/sub/nested.wav", shown + "/../up.wav",
                                        shown + "/*.wav", shown + "/100%20x é日本.wav", shown + "/line\nbreak.wav"}));
}

// A selected item that is not there (renamed meanwhile, garbled on the way, on no local disk)
// is reported: on standard error, in a notification, and by the exit status; the rest is
// served as usual.
TEST_F(ServiceHelperIntegrationTest, selectedItemsThatAreNotThereAreReported)
{
    ASSERT_TRUE(socket);
    testsupport::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << bus.error().toStdString();
    testsupport::NotificationRecorder recorder(bus.address());
    ASSERT_TRUE(recorder.isRegistered());
    const std::string here = take().toStdString();
    const std::string gone = music.str() + "/100wav";
    const std::string dangling = music.str() + "/link to nowhere.wav";
    fs::create_symlink(music.path() / "nowhere", dangling);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
        std::vector<std::string> missing;
    };
    const std::vector<Case> cases = {
        {"two of six",
         {here, gone, here, "sftp://host/x.wav", dangling, here},
         "3 of 6 selected items could not be found.",
         {gone, "/sftp:/host/x.wav", dangling}},
        {"only unknown paths", {gone}, "1 of 1 selected item could not be found.", {gone}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        provider.calls.clear();
        QStringList arguments{QStringLiteral("add-to")};
        for (const auto& argument : c.arguments) {
            arguments << QString::fromStdString(argument);
        }
        const auto before = recorder.notifications().size();
        const auto run = runHelper(arguments, "/", QStringLiteral(CC_HELPER_EXECUTABLE), bus.address());
        EXPECT_EQ(run.exitCode, 1);
        std::string expected = "corvena-connect-service: " + c.message + "\n";
        for (const auto& path : c.missing) {
            expected += "  " + path + "\n";
        }
        EXPECT_EQ(run.standardError, expected);
        ASSERT_EQ(provider.calls.size(), 1u) << "the rest is served";
        EXPECT_EQ(selectionOfCall(0).size(), c.arguments.size());
        ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.notifications().size() > before; }, 10s));
        EXPECT_EQ(recorder.notifications().back().body.toStdString(), c.message);
    }
}

// Names that are not UTF-8 (a file copied from an old archive) are bytes like any other: the
// helper started straight from bytes, with no text conversion on the way.
TEST_F(ServiceHelperIntegrationTest, namesThatAreNotUtf8ArriveByteForByte)
{
    ASSERT_TRUE(socket);
    std::vector<std::string> names;
    for (const char* name : {"caf\xe9 take.wav", "\xff\xfe\xc3.wav", "caf\xc3\xa9 \xe2\x80\x94 ok.wav"}) {
        names.push_back(music.writeFile(name, "RIFF").string());
    }
    std::vector<std::string> argv = {CC_HELPER_EXECUTABLE, "add-to"};
    argv.insert(argv.end(), names.begin(), names.end());
    std::vector<char*> args;
    for (auto& argument : argv) {
        args.push_back(argument.data());
    }
    args.push_back(nullptr);
    std::string runtimeVariable = "XDG_RUNTIME_DIR=" + runtime.str();
    std::vector<char*> env = {runtimeVariable.data(), nullptr};
    pid_t helper = -1;
    ASSERT_EQ(::posix_spawn(&helper, args[0], nullptr, nullptr, args.data(), env.data()), 0);
    int status = -1;
    EXPECT_TRUE(testsupport::waitUntil([&] { return ::waitpid(helper, &status, WNOHANG) == helper; }, 30s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(provider.calls.size(), 1u);
    EXPECT_EQ(selectionOfCall(0), names);
}

TEST_F(ServiceHelperIntegrationTest, serviceErrorIsPrintedAndTheHelperFails)
{
    ASSERT_TRUE(socket);
    struct Case {
        const char* verb;
        const char* selector;
        std::optional<std::string> answer;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"create-playlist",
         "createCorvenaPlaylist:userData:error:", "Set a Corvena Projects Root in Preferences first.", 1},
        {"add-to", "addToCorvena:userData:error:", "No audio files found in that selection.", 1},
        {"create-playlist", "createCorvenaPlaylist:userData:error:", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verb);
        provider.calls.clear();
        provider.answer = c.answer;
        const auto run = runHelper({QString::fromUtf8(c.verb), take()});
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.standardError, c.answer ? *c.answer + "\n" : "");
        ASSERT_EQ(provider.calls.size(), 1u);
        EXPECT_EQ(provider.calls[0].selector, c.selector);
    }
    // Nothing selected still goes to the service, which says so.
    provider.calls.clear();
    provider.answer = "No files or folders were selected.";
    EXPECT_EQ(runHelper({QStringLiteral("add-to")}).standardError, "No files or folders were selected.\n");
    ASSERT_EQ(provider.calls.size(), 1u);
    EXPECT_TRUE(selectionOfCall(0).empty());
}

// No app to show what went wrong: the helper shows it on the desktop itself, and still prints it.
TEST_F(ServiceHelperIntegrationTest, helperThatCannotReachTheAppSaysSoInANotification)
{
    socket.reset(); // no app listens, and none can be started: there is no app beside this copy
    testsupport::TempDir home;
    const fs::path helper = home.makeDir("R&D <bin>") / "corvena-connect-service";
    fs::copy_file(CC_HELPER_EXECUTABLE, helper);
    fs::permissions(helper, fs::perms::owner_all);
    testsupport::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << bus.error().toStdString();
    testsupport::NotificationRecorder recorder(bus.address());
    ASSERT_TRUE(recorder.isRegistered());
    recorder.setCapabilities({QStringLiteral("body"), QStringLiteral("body-markup")});

    const auto run =
        runHelper({QStringLiteral("add-to"), take()}, "/", QString::fromStdString(helper.string()), bus.address());
    EXPECT_EQ(run.exitCode, 3);
    const std::string prefix = "corvena-connect-service: ";
    ASSERT_EQ(run.standardError.rfind(prefix, 0), 0u) << run.standardError;
    const std::string message = run.standardError.substr(prefix.size(), run.standardError.size() - prefix.size() - 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !recorder.notifications().empty(); }, 10s));
    const auto notes = recorder.notifications();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].appName, QStringLiteral("Corvena Connect"));
    EXPECT_EQ(notes[0].summary, QStringLiteral("Corvena Connect"));
    EXPECT_NE(message.find("could not be started: " + helper.parent_path().string()), std::string::npos) << message;
    std::string escaped = message;
    for (const auto& [from, to] :
         std::vector<std::pair<std::string, std::string>>{{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}}) {
        for (auto at = escaped.find(from); at != std::string::npos; at = escaped.find(from, at + to.size())) {
            escaped.replace(at, from.size(), to);
        }
    }
    EXPECT_EQ(notes[0].body.toStdString(), escaped) << "the desktop reads markup";

    // Without a notification service (or a bus) the helper still ends as before.
    const auto alone = runHelper({QStringLiteral("add-to"), take()}, "/", QString::fromStdString(helper.string()),
                                 QStringLiteral("unix:path=/nonexistent/bus"));
    EXPECT_EQ(alone.exitCode, 3);
}

// Whoever answers on the socket path must be of our user: a listener of another user (one that
// got its socket there somehow) is sent nothing of the selection, and the helper says so.
TEST_F(ServiceHelperIntegrationTest, listenerOfAnotherUserIsSentNothing)
{
    const testsupport::SecondUser other;
    if (!other.added()) {
        GTEST_SKIP() << other.error();
    }
    socket.reset();
    // The socket is made in our own folder, then listened on as the other user: its
    // credentials are taken when it starts to listen.
    const fs::path path = folder() / servicesSocketName;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    int readyFds[2];
    ASSERT_EQ(::pipe(readyFds), 0);
    const pid_t listener = ::fork();
    if (listener == 0) {
        ::close(pipeFds[0]);
        ::close(readyFds[0]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
            || ::setgroups(0, nullptr) != 0 || ::setgid(other.gid()) != 0 || ::setuid(other.uid()) != 0
            || ::listen(fd, 4) != 0) {
            ::_exit(2);
        }
        [[maybe_unused]] const ssize_t ready = ::write(readyFds[1], "r", 1);
        const int peer = ::accept(fd, nullptr, nullptr);
        std::string got;
        char chunk[4096];
        for (ssize_t n; (n = ::read(peer, chunk, sizeof chunk)) > 0;) {
            got.append(chunk, static_cast<std::size_t>(n));
        }
        const std::string reply = encodeReply(std::nullopt);
        [[maybe_unused]] const ssize_t answered = ::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
        const std::string count = std::to_string(got.size());
        [[maybe_unused]] const ssize_t told = ::write(pipeFds[1], count.data(), count.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    ::close(readyFds[1]);
    char ready = 0;
    ASSERT_EQ(::read(readyFds[0], &ready, 1), 1) << "the other user's listener did not start";
    ::close(readyFds[0]);

    const auto run = runHelper({QStringLiteral("add-to"), take()});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.standardError.find("answered by a process of another user"), std::string::npos) << run.standardError;
    std::string received;
    char chunk[64];
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) {
        received.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    EXPECT_EQ(received, "0") << "bytes of the request reached the other user";
    int status = -1;
    EXPECT_EQ(::waitpid(listener, &status, 0), listener);
}

// The file-manager extensions hand their selection over on standard input, NUL after each item:
// no command-line limit bounds it, and every byte but NUL may be in a name.
TEST_F(ServiceHelperIntegrationTest, aSelectionOnStandardInputArrivesWholeHoweverLarge)
{
    ASSERT_TRUE(socket);
    testsupport::TempDir work;
    std::vector<std::string> expected;
    QByteArray input;
    // 2,000 files of 64-byte paths, as URIs; the names that trip command lines, as paths.
    const std::string folder = work.makeDir("big").string() + "/";
    ASSERT_LT(folder.size(), 48u);
    for (int i = 0; i < 2000; ++i) {
        std::string name = "take-" + std::to_string(i) + "-";
        name += std::string(64 - folder.size() - name.size() - 4, 'x') + ".wav";
        expected.push_back(work.writeFile("big/" + name, "RIFF").string());
        input += QByteArray::fromStdString("file://" + expected.back()) + '\0';
    }
    for (const char* name : {"line\nbreak.wav", "100%20x.wav", "it's \"quoted\" $HOME.wav", "--from-stdin"}) {
        expected.push_back(work.writeFile(std::string("big/") + name, "RIFF").string());
        input += QByteArray::fromStdString(expected.back()) + '\0';
    }
    input.chop(1); // the last item may end at the end of the input
    standardInput = input;
    const auto run = runHelper({QStringLiteral("add-to"), QStringLiteral("--from-stdin")});
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    ASSERT_EQ(provider.calls.size(), 1u);
    EXPECT_EQ(selectionOfCall(0), expected);

    // More than one request may carry: refused, said, nothing sent.
    standardInput = QByteArray(static_cast<qsizetype>(ServicesRequestLimits{}.maxRequestSize) + 1, 'a');
    const auto tooMuch = runHelper({QStringLiteral("create-playlist"), QStringLiteral("--from-stdin")});
    EXPECT_EQ(tooMuch.exitCode, 1);
    EXPECT_NE(tooMuch.standardError.find("Too many files selected at once"), std::string::npos)
        << tooMuch.standardError;
    EXPECT_EQ(provider.calls.size(), 1u);
}

TEST_F(ServiceHelperIntegrationTest, wrongCommandLineSendsNothing)
{
    ASSERT_TRUE(socket);
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("frobnicate"), QStringLiteral("/a")},
                                         QStringList{QStringLiteral("--add-to"), QStringLiteral("/a")}}) {
        const auto run = runHelper(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.standardError.rfind("corvena-connect-service: ", 0), 0u) << run.standardError;
        EXPECT_NE(run.standardError.find("corvena-connect-service --help"), std::string::npos) << run.standardError;
    }
    EXPECT_TRUE(provider.calls.empty());
}

TEST_F(ServiceHelperIntegrationTest, hundredRequestsInARowAreAllAnswered)
{
    ASSERT_TRUE(socket);
    for (int i = 0; i < 100; ++i) {
        const auto name = "take " + std::to_string(i) + ".wav";
        music.writeFile(name, "RIFF");
        const auto run = runHelper({QStringLiteral("add-to"), QString::fromStdString(name)}, music.path());
        ASSERT_EQ(run.exitCode, 0) << i << ": " << run.standardError;
    }
    ASSERT_EQ(provider.calls.size(), 100u);
    EXPECT_EQ(selectionOfCall(99), std::vector<std::string>{music.str() + "/take 99.wav"});
}

TEST_F(ServiceHelperIntegrationTest, garbageAndHalfSentRequestsAreRefusedWithoutHarm)
{
    ASSERT_TRUE(socket);
    const std::string whole = encodeRequest({"addToCorvena", {"/m/a.wav", "/m/b.wav"}});
    for (const std::string& request : {std::string("GET / HTTP/1.0\r\n\r\n"), whole.substr(0, whole.size() / 2),
                                       whole.substr(0, whole.size() - 1), std::string("\0\0\0\xff", 4)}) {
        auto reply = std::async(std::launch::async, [path = socket->path(), request] {
            return cc::testsupport::exchangeOverLocalSocket(path, request).value_or("");
        });
        ASSERT_TRUE(testsupport::waitUntil([&] { return reply.wait_for(0s) == std::future_status::ready; }));
        const auto decoded = decodeReply(reply.get());
        ASSERT_TRUE(decoded);
        EXPECT_NE(decoded->error.value_or("").find("not a Corvena Connect service request"), std::string::npos);
    }
    EXPECT_TRUE(provider.calls.empty());
    EXPECT_EQ(runHelper({QStringLiteral("add-to"), take()}).exitCode, 0);
    EXPECT_EQ(provider.calls.size(), 1u);
}

TEST_F(ServiceHelperIntegrationTest, helpersStartOneAppWhenNoneRuns)
{
    ASSERT_TRUE(registered);
    socket.reset(); // no app listens
    // The helper starts the `corvena-connect` beside it: here the fake app above.
    testsupport::TempDir bin;
    fs::copy_file(CC_HELPER_EXECUTABLE, bin.path() / "corvena-connect-service");
    fs::permissions(bin.path() / "corvena-connect-service", fs::perms::owner_all);
    fs::create_symlink(QCoreApplication::applicationFilePath().toStdString(), bin.path() / "corvena-connect");
    const fs::path log = bin.path() / "app.log";

    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.str()));
    env.insert(QStringLiteral("CC_TEST_CHILD"), QStringLiteral("fake-app"));
    env.insert(QStringLiteral("CC_FAKE_APP_LOG"), QString::fromStdString(log.string()));
    std::vector<std::unique_ptr<QProcess>> helpers;
    for (int i = 0; i < 3; ++i) {
        auto helper = std::make_unique<QProcess>();
        helper->setProcessEnvironment(env);
        helper->start(QString::fromStdString((bin.path() / "corvena-connect-service").string()),
                      {QStringLiteral("add-to"), take()});
        helpers.push_back(std::move(helper));
    }
    for (auto& helper : helpers) {
        ASSERT_TRUE(helper->waitForFinished(30'000));
        EXPECT_EQ(helper->exitCode(), 0) << helper->readAllStandardError().toStdString();
    }

    std::istringstream lines(testsupport::readFile(log));
    std::set<std::string> servers;
    std::set<std::string> gaveWay;
    int served = 0;
    for (std::string event, pid; lines >> event >> pid;) {
        if (event == "served") {
            ++served;
            servers.insert(pid);
        } else {
            gaveWay.insert(pid);
        }
    }
    EXPECT_EQ(served, 3);
    ASSERT_EQ(servers.size(), 1u) << "one app answered them all";
    EXPECT_EQ(gaveWay.count(*servers.begin()), 0u);
    const pid_t app = std::stoi(*servers.begin());
    EXPECT_EQ(::kill(app, 0), 0) << "the app keeps running after the helpers are done";
    ::kill(app, SIGTERM);
}

// With no runtime folder in the environment (a session without one, a login over ssh), the
// app and the helper still meet, in the user's own cache folder.
TEST_F(ServiceHelperIntegrationTest, withoutARuntimeFolderTheHelperFindsTheAppInTheHomeCache)
{
    const testsupport::TempDir home;
    const auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto savedRuntime = saved("XDG_RUNTIME_DIR");
    const auto savedCache = saved("XDG_CACHE_HOME");
    const auto savedHome = saved("HOME");
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_CACHE_HOME");
    setenv("HOME", home.str().c_str(), 1);
    auto acquisition = ServicesSocket::tryAcquire(); // as the app takes its socket
    savedRuntime ? setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
    savedCache ? setenv("XDG_CACHE_HOME", savedCache->c_str(), 1) : unsetenv("XDG_CACHE_HOME");
    savedHome ? setenv("HOME", savedHome->c_str(), 1) : unsetenv("HOME");
    ASSERT_EQ(acquisition.status, ServicesSocket::Status::acquired) << acquisition.message;
    EXPECT_EQ(acquisition.socket->path(), home.path() / ".cache/corvena-connect" / servicesSocketName);
    acquisition.socket->start([this](const ServicesSocket::Request& request) {
        return answerServiceRequest(&provider, request.bytes, request.oversized);
    });

    helperHome = home.path();
    const auto run = runHelper({QStringLiteral("add-to"), take()});
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    ASSERT_EQ(provider.calls.size(), 1u);
    EXPECT_EQ(selectionOfCall(0), std::vector<std::string>{take().toStdString()});
}

} // namespace
} // namespace cc::platform::linux_backend
