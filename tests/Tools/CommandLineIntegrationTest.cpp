// The three executables' own command lines as a user types them: --help, --version and a wrong
// option each answer at once and start nothing, with or without a display, mixed with Qt's
// options; a running app is never asked to show its window by them.
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `executable` with `arguments` in `environment` and waits for it (bounded: a program that
// keeps running is killed and reported as exit -1).
ProgramRun runProgram(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment)
{
    std::array<int, 2> outPipe{}, errPipe{};
    if (::pipe2(outPipe.data(), O_CLOEXEC) != 0 || ::pipe2(errPipe.data(), O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        std::vector<char*> argv{const_cast<char*>(executable.c_str())};
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& variable : environment) {
            envp.push_back(const_cast<char*>(variable.c_str()));
        }
        envp.push_back(nullptr);
        ::execve(executable.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ProgramRun run;
    std::array<pollfd, 2> fds{pollfd{outPipe[0], POLLIN, 0}, pollfd{errPipe[0], POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    int open = 2;
    bool killed = false;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) {
            continue;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) {
            ::close(fd.fd);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return run;
}

std::size_t lineCount(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A private home and runtime folder, and in it a listening socket where the running app's
// services socket would be: every program that tried to reach "the running app" connects to it.
class CommandLineIntegrationTest : public ::testing::Test {
protected:
    CommandLineIntegrationTest()
    {
        fs::create_directories(home_.path() / "run" / "corvena-connect");
        fs::permissions(home_.path() / "run", fs::perms::owner_all);
        fs::permissions(home_.path() / "run" / "corvena-connect", fs::perms::owner_all);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (home_.path() / "run" / "corvena-connect" / "services.sock").string();
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 16), 0);
        // The running app's single-instance lock, held as that app holds it.
        lock_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(::flock(lock_, LOCK_EX | LOCK_NB), 0);
    }
    ~CommandLineIntegrationTest() override
    {
        ::close(listener_);
        ::close(lock_);
    }

    std::vector<std::string> environment(bool withDisplay) const
    {
        std::vector<std::string> variables{
            "HOME=" + home_.str(), "XDG_CONFIG_HOME=" + (home_.path() / ".config").string(),
            "XDG_RUNTIME_DIR=" + (home_.path() / "run").string(), "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
        if (withDisplay) {
            // A display nobody serves: a program that went on to start Qt would fail on it.
            variables.push_back("DISPLAY=:9999");
        }
        return variables;
    }

    // Whether any program connected to the running app's socket since the last call.
    bool runningAppWasAsked()
    {
        bool asked = false;
        for (int peer; (peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            asked = true;
            ::close(peer);
        }
        return asked;
    }

    cc::testsupport::TempDir home_;
    int listener_ = -1;
    int lock_ = -1;
};

enum class Answer { usage, version, refusal };

struct Case {
    const char* executable;
    std::vector<std::string> arguments;
    Answer answer;
};

std::string executablePath(const std::string& name)
{
    return std::string(CC_TEST_BINARY_DIR) + "/bin/" + name;
}

TEST_F(CommandLineIntegrationTest, helpVersionAndWrongOptionsAnswerAtOnceAndStartNothing)
{
    const std::vector<Case> cases{
        {"corvena-connect", {"--help"}, Answer::usage},
        {"corvena-connect", {"-h"}, Answer::usage},
        {"corvena-connect", {"-platform", "xcb", "--help"}, Answer::usage},
        {"corvena-connect", {"--display", ":5", "--verbose", "--help"}, Answer::usage},
        {"corvena-connect", {"--version"}, Answer::version},
        {"corvena-connect", {"-platform", "offscreen", "--version"}, Answer::version},
        {"corvena-connect", {"--frobnicate"}, Answer::refusal},
        {"corvena-connect", {"-platform", "xcb", "--verbos"}, Answer::refusal},
        {"corvena-connect", {"-platform"}, Answer::refusal},
        {"corvena-connect", {"somefile.wav"}, Answer::refusal},
        {"corvena-connect-service", {"--help"}, Answer::usage},
        {"corvena-connect-service", {"--version"}, Answer::version},
        {"corvena-connect-service", {"--frobnicate"}, Answer::refusal},
        {"corvena-connect-service", {"frobnicate"}, Answer::refusal},
        {"corvena-connect-service", {}, Answer::refusal},
        {"corvena-connect-service", {"status", "--yaml"}, Answer::refusal},
        {"corvena-connect-fetch", {"--help"}, Answer::usage},
        {"corvena-connect-fetch", {"--version"}, Answer::version},
        {"corvena-connect-fetch", {"--frobnicate"}, Answer::refusal},
        {"corvena-connect-fetch", {}, Answer::refusal},
    };
    for (const bool withDisplay : {false, true}) {
        for (const auto& c : cases) {
            std::string shown = c.executable;
            for (const auto& argument : c.arguments) {
                shown += " " + argument;
            }
            SCOPED_TRACE(shown + (withDisplay ? " (with a display)" : " (no display)"));
            const ProgramRun run = runProgram(executablePath(c.executable), c.arguments, environment(withDisplay));
            switch (c.answer) {
            case Answer::usage:
                EXPECT_EQ(run.exitCode, 0);
                EXPECT_EQ(run.out.rfind(std::string("usage: ") + c.executable + " ", 0), 0u) << run.out;
                EXPECT_NE(run.out.find("--version"), std::string::npos) << run.out;
                EXPECT_TRUE(run.err.empty()) << run.err;
                break;
            case Answer::version:
                EXPECT_EQ(run.exitCode, 0);
                EXPECT_NE(run.out.find(std::string(" ") + CC_PROJECT_VERSION + "\n"), std::string::npos) << run.out;
                EXPECT_EQ(lineCount(run.out), 1u) << run.out;
                EXPECT_TRUE(run.err.empty()) << run.err;
                break;
            case Answer::refusal:
                EXPECT_EQ(run.exitCode, 2);
                EXPECT_TRUE(run.out.empty()) << run.out;
                EXPECT_EQ(lineCount(run.err), 1u) << run.err;
                EXPECT_EQ(run.err.back(), '\n') << run.err;
                EXPECT_EQ(run.err.rfind(std::string(c.executable) + ": ", 0), 0u) << run.err;
                EXPECT_NE(run.err.find("--help"), std::string::npos) << "it says where the options are: " << run.err;
                break;
            }
            EXPECT_FALSE(runningAppWasAsked()) << "the running app was reached";
        }
    }
}

// The control for the case above: the app's options mixed with Qt's do start it, and it then
// finds this socket and asks it to show its window, so a check that nothing was asked can fail.
TEST_F(CommandLineIntegrationTest, qtOptionsAndVerboseStartTheAppWhichAsksTheRunningOne)
{
    ProgramRun run;
    std::thread app([&] {
        run =
            runProgram(executablePath("corvena-connect"), {"-platform", "offscreen", "--verbose"}, environment(false));
    });
    // Answer the request by hanging up, so the app gives up at once instead of waiting for a reply.
    bool asked = false;
    pollfd readable{listener_, POLLIN, 0};
    if (::poll(&readable, 1, 30000) == 1) {
        asked = runningAppWasAsked();
    }
    app.join();
    EXPECT_TRUE(asked) << "exit " << run.exitCode << ": " << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
}

TEST_F(CommandLineIntegrationTest, theManualPagesListEveryOption)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> pages{
        {"corvena-connect.1", {"\\-\\-help", "\\-\\-version", "\\-\\-verbose", "\\-platform", "\\-display"}},
        {"corvena-connect-service.1", {"\\-\\-help", "\\-\\-version", "\\-\\-json"}},
        {"corvena-connect-fetch.1", {"\\-\\-help", "\\-\\-version"}},
    };
    for (const auto& [page, options] : pages) {
        std::ifstream file(std::string(CC_SOURCE_DIR) + "/packaging/man/" + page);
        std::ostringstream contents;
        contents << file.rdbuf();
        const std::string text = contents.str();
        const auto section = text.find(".SH OPTIONS\n");
        ASSERT_NE(section, std::string::npos) << page;
        const std::string optionsSection = text.substr(section, text.find("\n.SH ", section + 1) - section);
        for (const auto& option : options) {
            EXPECT_NE(optionsSection.find(option), std::string::npos) << page << " lists " << option;
        }
    }
}

} // namespace
