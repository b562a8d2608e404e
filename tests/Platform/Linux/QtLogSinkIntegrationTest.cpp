// The diagnostic lines as a process writes them on standard error: the pattern for a terminal
// or session log, the priority prefix the journal reads, a pattern of the user's own, and debug
// lines only when asked for.
#include "Platform/Linux/QtLogSink.h"
#include "Support/ChildMain.h"
#include "Support/ChildTestProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace cc::platform::linux_backend {
namespace {

// Writes one warning and one debug line; with CC_LOG_TO_JOURNAL, standard error is a socket
// named in JOURNAL_STREAM, as systemd sets it up, and what arrives there is printed.
int writeLines(int& argc, char** argv)
{
    int journal[2] = {-1, -1};
    if (std::getenv("CC_LOG_TO_JOURNAL") != nullptr) {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, journal) != 0 || ::dup2(journal[0], STDERR_FILENO) < 0) {
            return 2;
        }
        struct stat info {};
        ::fstat(STDERR_FILENO, &info);
        const std::string stream = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
        ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
    }
    configureLogging(wantsVerboseLogging(argc, argv));
    QtLogSink sink;
    setLogSink(&sink);
    logWarning(LogCategory::session, [] { return std::string("lsof timed out"); });
    logDebug(LogCategory::watch, [] { return std::string("ignored /a/b.txt"); });
    std::printf("destination: %s\n", logDestination().c_str());
    setLogSink(nullptr);
    if (journal[1] >= 0) {
        ::close(STDERR_FILENO);
        ::close(journal[0]);
        char buffer[4096];
        const ssize_t n = ::read(journal[1], buffer, sizeof buffer);
        std::printf("journal:%.*s", static_cast<int>(n > 0 ? n : 0), buffer);
    }
    std::fflush(stdout);
    return 0;
}
const bool registered = testsupport::registerChildMain("log-lines", &writeLines);

TEST(QtLogSink, LinesCarryTheirCategoryWhereverStandardErrorGoes)
{
    ASSERT_TRUE(registered);
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::vector<std::string> expectedOutput; // in standard output (the journal's lines are printed there)
        std::string expectedError; // in standard error
        bool debugShown;
    };
    const Case cases[] = {
        {"a session log", {}, {"destination: standard error\n"}, "] corvena.session warning: lsof timed out\n", false},
        {"the journal",
         {{"CC_LOG_TO_JOURNAL", "1"}},
         {"destination: the systemd journal", "journal:<4>corvena.session: lsof timed out\n"},
         "",
         false},
        {"a pattern of the user's",
         {{"QT_MESSAGE_PATTERN", "%{category}|%{message}"}},
         {},
         "corvena.session|lsof timed out\n",
         false},
        {"debug asked for by rule",
         {{"QT_LOGGING_RULES", "corvena.watch.debug=true"}},
         {},
         "corvena.watch debug: ignored /a/b.txt\n",
         true},
    };
    for (const auto& c : cases) {
        auto environment = c.environment;
        environment.emplace("QT_MESSAGE_PATTERN", "");
        environment.emplace("QT_LOGGING_RULES", "");
        testsupport::ChildTestProcess child("log-lines", environment);
        ASSERT_EQ(child.waitForExit(), 0) << c.name << child.standardError();
        const auto output = child.standardOutput();
        const auto error = child.standardError();
        for (const auto& expected : c.expectedOutput) {
            EXPECT_NE(output.find(expected), std::string::npos) << c.name << "\n" << output;
        }
        EXPECT_NE(error.find(c.expectedError), std::string::npos) << c.name << "\n" << error;
        EXPECT_EQ((output + error).find("ignored /a/b.txt") != std::string::npos, c.debugShown) << c.name;
    }
}

} // namespace
} // namespace cc::platform::linux_backend
