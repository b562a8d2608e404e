#include "Platform/Linux/Desktop/XdgUrlOpener.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace cc::platform::linux_backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts a fake `xdg-open` first on PATH for the test's lifetime. It records how many
// arguments it got and each on its own line, then exits with the status in the file
// "status" (0 unless written), or waits for the file "go" when "wait" exists.
class FakeXdgOpen : public testing::Test {
protected:
    FakeXdgOpen()
    {
        const auto script =
            dir.writeFile("bin/xdg-open",
                          "#!/bin/sh\n"
                          "cd \"$(dirname \"$0\")/..\"\n"
                          "if [ -e wait ]; then while [ ! -e go ]; do sleep 0.02; done; fi\n"
                          "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > args.tmp\n"
                          "mv args.tmp args\n"
                          "exit \"$(cat status 2>/dev/null || echo 0)\"\n");
        fs::permissions(script, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "";
        setenv("PATH", (dir.str() + "/bin:" + savedPath_).c_str(), 1);
    }
    ~FakeXdgOpen() override { setenv("PATH", savedPath_.c_str(), 1); }

    std::string recorded() const
    {
        return fs::exists(dir.path() / "args") ? testsupport::readFile(dir.path() / "args") : "";
    }

    testsupport::TempDir dir;

private:
    std::string savedPath_;
};

TEST_F(FakeXdgOpen, AnswerIsXdgOpensExitStatus)
{
    XdgUrlOpener opener;
    EXPECT_TRUE(opener.openURL("https://corvena.com/download?v=1.3&os=linux"));
    EXPECT_EQ(recorded(), "1\nhttps://corvena.com/download?v=1.3&os=linux\n");

    dir.writeFile("status", "3\n");
    fs::remove(dir.path() / "args");
    EXPECT_FALSE(opener.openURL("https://corvena.com/download"));
    EXPECT_EQ(recorded(), "1\nhttps://corvena.com/download\n");
}

TEST_F(FakeXdgOpen, UrlIsOneArgumentThatNoShellSees)
{
    XdgUrlOpener opener;
    const std::string url = "https://corvena.com/$(touch%20pwned);touch$IFS'pwned'&`x`";
    // Backquotes cannot stand in a URL: rejected before anything runs.
    EXPECT_FALSE(opener.openURL(url));
    EXPECT_EQ(recorded(), "");

    const std::string shellish = "https://corvena.com/$(touch%20pwned);touch$IFS'pwned'&x=*";
    EXPECT_TRUE(opener.openURL(shellish));
    EXPECT_EQ(recorded(), "1\n" + shellish + "\n");
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
    EXPECT_FALSE(fs::exists(dir.path() / "bin" / "pwned"));
}

TEST_F(FakeXdgOpen, OnlyAbsoluteUrlsAreHandedOver)
{
    XdgUrlOpener opener;
    for (const char* url : {"-x", "--help", "relative/file.desktop", "/etc/passwd", "", "not a url", "mailto"}) {
        EXPECT_FALSE(opener.openURL(url)) << url;
    }
    EXPECT_EQ(recorded(), "");
    EXPECT_TRUE(opener.openURL("mailto:team@corvena.com"));
    EXPECT_EQ(recorded(), "1\nmailto:team@corvena.com\n");
}

TEST_F(FakeXdgOpen, MissingProgramIsAFailure)
{
    XdgUrlOpener opener("corvena-no-such-xdg-open");
    EXPECT_FALSE(opener.openURL("https://corvena.com/"));
    XdgUrlOpener absent((dir.path() / "bin" / "missing").string());
    EXPECT_FALSE(absent.openURL("https://corvena.com/"));
}

TEST_F(FakeXdgOpen, RunThatDoesNotEndIsLeftRunningAndCountsAsOpened)
{
    dir.writeFile("wait", "");
    XdgUrlOpener opener("xdg-open", 200ms);
    EXPECT_TRUE(opener.openURL("https://corvena.com/"));
    EXPECT_EQ(recorded(), "");

    dir.writeFile("go", "");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (recorded().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(recorded(), "1\nhttps://corvena.com/\n");
}

} // namespace
} // namespace cc::platform::linux_backend
