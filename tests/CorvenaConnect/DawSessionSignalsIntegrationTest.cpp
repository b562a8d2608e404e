// The recent-projects files a session lookup reads, when something else stands in their place.
#include "CorvenaConnect/DawSessionSignals.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <ostream>
#include <thread>

namespace {

using cc::platform::FileUrl;
namespace fs = std::filesystem;

enum class Kind { regular, fifo, linkToDevZero, oversized };

struct Row {
    const char* name;
    const char* bundleIdentifier;
    const char* recentFile; // relative to the home folder
    Kind kind;
};

std::string contentsFor(const Row& row, const fs::path& project)
{
    if (std::string_view(row.bundleIdentifier) == "io.lmms.LMMS") {
        return "<?xml version=\"1.0\"?>\n<lmms><recentfiles><file path=\"" + (project / "Beat.mmp").string()
            + "\"/></recentfiles></lmms>\n";
    }
    return "Song\n" + project.string() + "\n";
}

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name << " " << row.recentFile;
}

std::string rowName(const testing::TestParamInfo<Row>& row)
{
    static const char* const kinds[] = {"regular", "fifo", "linkToDevZero", "oversized"};
    return std::string(row.param.name) + "_" + kinds[static_cast<int>(row.param.kind)];
}

class RecentProjectsFileInPlace : public testing::TestWithParam<Row> {};

TEST_P(RecentProjectsFileInPlace, IsReadOnlyWhenARegularFileOfAListsSize)
{
    const Row& row = GetParam();
    const cc::testsupport::TempDir home;
    const auto project = home.makeDir("Music/Beat");
    home.writeFile("Music/Beat/Beat.mmp", "<lmms-project/>");
    home.writeFile("Music/Beat/Beat.ardour", "<Session/>");
    const fs::path recent = home.path() / row.recentFile;
    fs::create_directories(recent.parent_path());
    const std::string contents = contentsFor(row, project);
    switch (row.kind) {
    case Kind::regular:
        home.writeFile(row.recentFile, contents);
        break;
    case Kind::fifo:
        ASSERT_EQ(::mkfifo(recent.c_str(), 0600), 0);
        break;
    case Kind::linkToDevZero:
        fs::create_symlink("/dev/zero", recent);
        break;
    case Kind::oversized:
        // A real list with a large tail: far more than any list of projects holds.
        home.writeFile(row.recentFile, contents + std::string(std::size_t{64} << 20, '\n'));
        break;
    }

    // Started long ago: every file counts as rewritten since.
    const cc::DawProcess process{::getpid(), row.name, row.bundleIdentifier,
                                 std::chrono::system_clock::time_point(std::chrono::seconds(1))};
    const cc::SessionLookup::UserFolders folders{home.str(), (home.path() / ".config").string()};
    std::packaged_task<std::optional<FileUrl>()> lookup(
        [&] { return cc::sessionFolderFromOwnSignals({}, process, folders); });
    auto answer = lookup.get_future();
    std::thread worker(std::move(lookup));
    const bool returned = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned && row.kind == Kind::fifo) {
        // Let the waiting open through, so the worker ends.
        const int writer = ::open(recent.c_str(), O_WRONLY | O_NONBLOCK);
        ::close(writer);
    }
    worker.join();
    ASSERT_TRUE(returned) << "the lookup waited on " << recent;

    const auto folder = answer.get();
    if (row.kind == Kind::regular) {
        EXPECT_EQ(folder, FileUrl::fromPath(project.string()));
    } else {
        EXPECT_EQ(folder, std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(, RecentProjectsFileInPlace,
                         testing::Values(Row{"lmms", "io.lmms.LMMS", ".lmmsrc.xml", Kind::regular},
                                         Row{"lmms", "io.lmms.LMMS", ".lmmsrc.xml", Kind::fifo},
                                         Row{"lmms", "io.lmms.LMMS", ".lmmsrc.xml", Kind::linkToDevZero},
                                         Row{"lmms", "io.lmms.LMMS", ".lmmsrc.xml", Kind::oversized},
                                         Row{"ardour8", "org.ardour.Ardour", ".config/ardour8/recent", Kind::regular},
                                         Row{"ardour8", "org.ardour.Ardour", ".config/ardour8/recent", Kind::fifo},
                                         Row{"ardour8", "org.ardour.Ardour", ".config/ardour8/recent",
                                             Kind::linkToDevZero}),
                         rowName);

} // namespace
