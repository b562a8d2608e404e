#include "CorvenaConnect/BounceWatcher.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Support/TempDir.h"
#include "Platform/Portable/FileCopy.h"
#include "Platform/Portable/OwnCopies.h"
#include "Platform/Portable/ProcessRunner.h"
#include "Platform/Portable/ThreadPool.h"
#include "Platform/Linux/Files/InotifyEventStream.h"
#include "Platform/Linux/Processes/ProcFileWriterCheck.h"
#include "Platform/Linux/QtMainQueue.h"
#include "Support/OpenFileLimit.h"
#include "Support/QtEventLoop.h"
#include "Support/SecondUser.h"

#include <gtest/gtest.h>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using cc::platform::linux_backend::InotifyEventStream;
using cc::platform::linux_backend::InotifyEventStreamFactory;
using cc::platform::linux_backend::InotifyStreamOptions;
using cc::platform::linux_backend::QtMainQueue;
using cc::testsupport::processEventsFor;
using cc::testsupport::waitUntil;
namespace ef = cc::platform::eventflags;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t defaultStreamFlags = 0x13;

// Everything a stream delivered.
struct Recorder {
    std::map<std::string, std::uint32_t> flagsByPath; // all flags seen for a path, combined
    std::size_t events = 0;
    int batches = 0;

    cc::platform::EventCallback callback()
    {
        return [this](const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags) {
            ++batches;
            for (std::size_t i = 0; i < paths.size(); ++i) {
                flagsByPath[paths[i]] |= flags.at(i);
                ++events;
            }
        };
    }
    bool saw(const fs::path& path, std::uint32_t flags) const
    {
        const auto it = flagsByPath.find(path.string());
        return it != flagsByPath.end() && (it->second & flags) == flags;
    }
    std::uint32_t flagsFor(const fs::path& path) const
    {
        const auto it = flagsByPath.find(path.string());
        return it == flagsByPath.end() ? 0 : it->second;
    }
};

// Writes `chunks` pieces to `path`, each written separately, as a download or an export does.
void writeInChunks(const fs::path& path, int chunks)
{
    std::ofstream out(path, std::ios::binary);
    for (int chunk = 0; chunk < chunks; ++chunk) {
        out << std::string(16 * 1024, 'a') << std::flush;
    }
}

// Creates `count` small files as fast as the machine allows.
void writeBurst(const fs::path& folder, int count, const std::string& extension)
{
    for (int i = 0; i < count; ++i) {
        const auto path = folder / ("take" + std::to_string(i) + extension);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "RIFF", 4), 4);
        ::close(fd);
    }
}

// Waits until the coarse clock `start` takes its time from has passed the present, so that
// what a test wrote so far lies before whatever `start` comes next (file times can be finer
// than that clock, and a change in its tick counts as after `start`).
void waitForNextFileTimeTick()
{
    const auto nanoseconds = [](const timespec& time) {
        return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
    };
    timespec present{};
    timespec coarse{};
    clock_gettime(CLOCK_REALTIME, &present);
    do {
        std::this_thread::yield();
        clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
    } while (nanoseconds(coarse) <= nanoseconds(present));
}

class InotifyEventStreamTest : public ::testing::Test {
protected:
    // Starts the stream after the fixture's files and waits until its trees are watched.
    static void startWatching(InotifyEventStream& stream)
    {
        waitForNextFileTimeTick();
        stream.start();
        ASSERT_TRUE(waitUntil([&] { return stream.isWatching(); }));
    }

    std::unique_ptr<InotifyEventStream> makeStream(std::vector<std::string> paths, double latency = 0.5,
                                                   std::uint32_t flags = defaultStreamFlags,
                                                   InotifyStreamOptions options = {})
    {
        auto stream =
            std::make_unique<InotifyEventStream>(queue, std::move(paths), latency, flags, recorder.callback(), options);
        EXPECT_TRUE(stream->isValid());
        return stream;
    }

    cc::testsupport::TempDir temp;
    QtMainQueue queue;
    Recorder recorder;
};

TEST_F(InotifyEventStreamTest, FileWrittenInChunksTwoFoldersDeepIsReported)
{
    const auto deep = temp.makeDir("Session/Bounced Files/Mixes");
    auto stream = makeStream({temp.str() + "/Session"});
    startWatching(*stream);
    EXPECT_EQ(stream->watchedFolderCount(), 3U);

    const auto file = deep / "Mix.wav";
    {
        std::ofstream out(file, std::ios::binary);
        for (int chunk = 0; chunk < 5; ++chunk) {
            out << std::string(64 * 1024, 'a') << std::flush;
            std::this_thread::sleep_for(20ms);
        }
    }
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(file, ef::itemCreated | ef::itemModified | ef::itemIsFile); }));
    EXPECT_EQ(recorder.flagsFor(file) & (ef::itemIsDir | ef::itemRemoved | ef::itemRenamed), 0U);
}

TEST_F(InotifyEventStreamTest, SymbolicLinksAreReportedAsLinksNotFiles)
{
    const auto target = temp.writeFile("elsewhere/take.wav", "RIFF");
    const auto root = temp.makeDir("Session");
    auto stream = makeStream({root.string()});
    startWatching(*stream);

    fs::create_symlink(target, root / "link.wav");
    const auto marker = temp.writeFile("Session/marker.wav", "RIFF");
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(marker, ef::itemModified); }));
    EXPECT_EQ(recorder.flagsFor(root / "link.wav"), ef::itemCreated | ef::itemIsSymlink);
}

TEST_F(InotifyEventStreamTest, FolderCreatedLaterIsWatchedAndWhatItHoldsIsReported)
{
    auto stream = makeStream({temp.str()});
    startWatching(*stream);

    const auto folder = temp.path() / "Bounced Files" / "Today";
    fs::create_directories(folder);
    const auto first = temp.writeFile("Bounced Files/Today/first.wav", "RIFF");
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(first, ef::itemCreated | ef::itemIsFile); }));
    EXPECT_TRUE(recorder.saw(folder, ef::itemCreated | ef::itemIsDir));

    const auto later = temp.writeFile("Bounced Files/Today/later.wav", "RIFF");
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(later, ef::itemCreated | ef::itemModified | ef::itemIsFile); }));
    EXPECT_EQ(stream->watchedFolderCount(), 3U);
}

TEST_F(InotifyEventStreamTest, MovesAreReportedAsRenamedAndMovesFromOutsideAlsoAsCreated)
{
    cc::testsupport::TempDir outside;
    const auto root = temp.makeDir("Session");
    temp.writeFile("Session/old.wav", "RIFF");
    temp.writeFile("Session/Sub/inner.wav", "RIFF");
    const auto incoming = outside.writeFile("incoming.wav", "RIFF");
    const auto incomingFolder = outside.makeDir("Export");
    outside.writeFile("Export/Stems/drums.wav", "RIFF");
    auto stream = makeStream({root.string()});
    startWatching(*stream);

    fs::rename(root / "old.wav", root / "new.wav");
    fs::rename(incoming, root / "incoming.wav");
    fs::rename(incomingFolder, root / "Export");
    fs::rename(root / "Sub", root / "Renamed");
    // Our own copies: written under a temporary name, then renamed into place.
    temp.writeFile("Session/.~copy.wav.tmp", "RIFF");
    fs::rename(root / ".~copy.wav.tmp", root / "copy.wav");

    ASSERT_TRUE(waitUntil([&] { return recorder.saw(root / "copy.wav", ef::itemRenamed); }));
    EXPECT_EQ(recorder.flagsFor(root / "new.wav"), ef::itemRenamed | ef::itemIsFile);
    EXPECT_EQ(recorder.flagsFor(root / "old.wav"), ef::itemRenamed | ef::itemIsFile);
    EXPECT_EQ(recorder.flagsFor(root / "incoming.wav"), ef::itemCreated | ef::itemRenamed | ef::itemIsFile);
    EXPECT_TRUE(recorder.saw(root / "Export/Stems/drums.wav", ef::itemCreated | ef::itemIsFile));
    EXPECT_EQ(recorder.flagsFor(root / "Renamed"), ef::itemRenamed | ef::itemIsDir);
    EXPECT_EQ(recorder.flagsFor(root / "Renamed/inner.wav"), 0U); // renamed with its folder, not new
    EXPECT_EQ(recorder.flagsFor(root / "copy.wav"), ef::itemRenamed | ef::itemIsFile);
    for (const auto& [path, flags] : recorder.flagsByPath) {
        EXPECT_EQ(path.find(".~"), std::string::npos) << path;
    }

    // The renamed and the moved-in folders are watched under their new paths.
    const auto inRenamed = temp.writeFile("Session/Renamed/after.wav", "RIFF");
    const auto inMoved = temp.writeFile("Session/Export/Stems/after.wav", "RIFF");
    ASSERT_TRUE(
        waitUntil([&] { return recorder.saw(inRenamed, ef::itemCreated) && recorder.saw(inMoved, ef::itemCreated); }));
    EXPECT_EQ(recorder.flagsFor(root / "Sub/after.wav"), 0U);
}

TEST_F(InotifyEventStreamTest, FolderMovedOutOfTheTreeIsNoLongerReported)
{
    cc::testsupport::TempDir outside;
    const auto root = temp.makeDir("Session");
    temp.makeDir("Session/Leaving");
    auto stream = makeStream({root.string()});
    startWatching(*stream);

    fs::rename(root / "Leaving", outside.path() / "Left");
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(root / "Leaving", ef::itemRenamed | ef::itemIsDir); }));
    outside.writeFile("Left/stale.wav", "RIFF");
    const auto marker = temp.writeFile("Session/marker.wav", "RIFF");
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(marker, ef::itemCreated); }));
    EXPECT_EQ(recorder.flagsFor(root / "Leaving/stale.wav"), 0U);
    EXPECT_EQ(stream->watchedFolderCount(), 1U);
}

TEST_F(InotifyEventStreamTest, MissingPathsAndFilesAsPathsYieldNoEventsAndTheRestIsWatched)
{
    const auto missing = temp.path() / "missing";
    const auto file = temp.writeFile("plain.wav", "RIFF");
    const auto folder = temp.makeDir("folder");
    InotifyEventStreamFactory factory(queue);
    auto stream = factory.create({missing.string(), file.string(), folder.string()}, 0.5, defaultStreamFlags,
                                 recorder.callback());
    ASSERT_NE(stream, nullptr);
    stream->start();

    // What happens beside them, in the folder a missing path waits in, is not reported.
    temp.writeFile("beside.wav", "RIFF");
    temp.makeDir("missing-not");
    std::ofstream(file, std::ios::app) << "more";
    const auto marker = temp.writeFile("folder/marker.wav", "RIFF");
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(marker, ef::itemCreated); }));
    processEventsFor(600ms); // anything still on its way
    for (const auto& [path, flags] : recorder.flagsByPath) {
        EXPECT_EQ(path.rfind(folder.string() + "/", 0), 0U) << path;
    }

    // A stream over nothing that exists starts and stops quietly.
    auto empty = factory.create({missing.string() + "/nothing"}, 0.5, defaultStreamFlags, recorder.callback());
    ASSERT_NE(empty, nullptr);
    empty->start();
    empty->stop();
}

TEST_F(InotifyEventStreamTest, RootMissingAtStartOrDeletedAndRecreatedIsWatchedWhenItAppears)
{
    const auto root = temp.path() / "Drive" / "Exports";
    auto stream = makeStream({root.string()});
    startWatching(*stream);
    EXPECT_EQ(stream->watchedFolderCount(), 0U);

    // Appears with a file already inside, written before the stream can have seen the folder.
    fs::create_directories(root);
    const auto early = temp.writeFile("Drive/Exports/early.wav", "RIFF");
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(early, ef::itemCreated | ef::itemIsFile); }));
    const auto later = temp.writeFile("Drive/Exports/Sub/later.wav", "RIFF");
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(later, ef::itemCreated | ef::itemIsFile); }));
    temp.writeFile("Drive/beside.wav", "RIFF");

    // Deleted and made again, at once and after the stream has seen it go.
    for (const auto pause : {0ms, 300ms}) {
        fs::remove_all(root);
        std::this_thread::sleep_for(pause);
        const auto again = temp.writeFile("Drive/Exports/again" + std::to_string(pause.count()) + ".wav", "RIFF");
        ASSERT_TRUE(waitUntil([&] { return recorder.saw(again, ef::itemCreated | ef::itemIsFile); })) << pause.count();
        const auto after = temp.writeFile("Drive/Exports/after" + std::to_string(pause.count()) + ".wav", "RIFF");
        ASSERT_TRUE(waitUntil([&] { return recorder.saw(after, ef::itemCreated | ef::itemIsFile); })) << pause.count();
    }
    for (const auto& [path, flags] : recorder.flagsByPath) {
        EXPECT_EQ(path.rfind(root.string() + "/", 0), 0U) << path;
    }
}

// A root that is a link of the user's own is watched where it leads, and again where it leads
// next when the link is removed or replaced, also by a plain folder.
TEST_F(InotifyEventStreamTest, ARootThatTurnsIntoALinkAndBackIsWatchedWhereverItLeads)
{
    const auto exports = temp.makeDir("Exports");
    const auto old = temp.path() / "Exports.old";
    auto stream = makeStream({exports.string()});
    startWatching(*stream);

    fs::rename(exports, old);
    fs::create_directory_symlink(old, exports);
    const auto one = temp.writeFile("Exports.old/one.wav", "RIFF");
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(exports / "one.wav", ef::itemCreated); })) << one;

    // Removed: not there any more, whatever the folder it led to does.
    fs::remove(exports);
    ASSERT_TRUE(waitUntil([&] { return stream->unreadRoots().size() == 1; }));
    EXPECT_EQ(stream->unreadRoots()[0].reason, "not there");
    fs::create_directory(exports);
    const auto two = temp.writeFile("Exports/two.wav", "RIFF");
    EXPECT_TRUE(waitUntil([&] { return recorder.saw(two, ef::itemCreated); }));

    // A link to another folder of the user's in place of the folder.
    const auto other = temp.makeDir("Other Exports");
    fs::remove_all(exports);
    fs::create_directory_symlink(other, exports);
    temp.writeFile("Other Exports/three.wav", "RIFF");
    EXPECT_TRUE(waitUntil([&] { return recorder.saw(exports / "three.wav", ef::itemCreated); }));
    EXPECT_TRUE(stream->unreadRoots().empty());
}

// In a shared studio folder a colleague puts a link to a folder of this user's own in place of
// a watched root: the stream stops reading it, says so once, and reads it again once it is a
// folder again.
TEST_F(InotifyEventStreamTest, ARootReachedThroughAnotherUsersLinkIsNotRead)
{
    const cc::testsupport::SecondUser colleague;
    if (!colleague.added()) {
        GTEST_SKIP() << colleague.error();
    }
    const auto studio = temp.makeDir("Studio");
    colleague.shareFolder(studio);
    const auto session = temp.makeDir("Studio/session");
    const auto privateFolder = temp.makeDir("private");
    temp.writeFile("private/secret.wav", "RIFF");
    const auto planted = studio / "planted";
    const auto plantLink = [&](const fs::path& at) {
        fs::create_directory_symlink(privateFolder, at);
        ASSERT_EQ(::lchown(at.c_str(), colleague.uid(), colleague.gid()), 0);
    };
    plantLink(planted); // a root that is such a link from the start

    std::vector<std::string> refused;
    auto stream = makeStream({session.string(), planted.string()});
    stream->setRootRefusedHandler([&](const std::string& root) { refused.push_back(root); });
    startWatching(*stream);
    ASSERT_TRUE(waitUntil([&] { return refused.size() == 1; }));
    EXPECT_EQ(refused[0], planted.string());

    fs::rename(session, studio / "session.gone");
    plantLink(session);
    ASSERT_TRUE(waitUntil([&] { return refused.size() == 2; }));
    EXPECT_EQ(refused[1], session.string());
    const auto unread = stream->unreadRoots();
    ASSERT_EQ(unread.size(), 2U);
    EXPECT_TRUE(unread[0].refused && unread[1].refused);

    temp.writeFile("private/take3.wav", "RIFF");
    temp.writeFile("private/secret.wav", "RIFFRIFF");
    temp.writeFile("Studio/session.gone/left.wav", "RIFF");
    processEventsFor(1500ms); // a report would come within this time
    for (const auto& [path, flags] : recorder.flagsByPath) {
        EXPECT_EQ(path.find("secret"), std::string::npos) << path;
        EXPECT_EQ(path.find("take3"), std::string::npos) << path;
        EXPECT_EQ(path.find("left"), std::string::npos) << path;
    }

    // A folder again: read again, and what it holds is new.
    fs::remove(session);
    fs::create_directory(session);
    const auto back = temp.writeFile("Studio/session/back.wav", "RIFF");
    EXPECT_TRUE(waitUntil([&] { return recorder.saw(back, ef::itemCreated); }));
    EXPECT_TRUE(waitUntil([&] { return stream->unreadRoots().size() == 1; }));
    EXPECT_EQ(refused.size(), 2U);
}

TEST_F(InotifyEventStreamTest, FolderReachedUnderTwoRootsKeepsThePathOfTheFirst)
{
    const auto music = temp.makeDir("Music");
    const auto session = temp.makeDir("Music/Song/Audio Files").parent_path();
    const auto link = temp.path() / "Link";
    fs::create_directory_symlink(music, link);
    auto stream = makeStream({session.string(), link.string()});
    startWatching(*stream);

    const auto inSession = temp.writeFile("Music/Song/Audio Files/take.wav", "RIFF");
    temp.writeFile("Music/top.wav", "RIFF");
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(link / "top.wav", ef::itemCreated); }));
    EXPECT_TRUE(recorder.saw(inSession, ef::itemCreated | ef::itemIsFile));
    EXPECT_EQ(recorder.flagsFor(link / "Song/Audio Files/take.wav"), 0U);
    EXPECT_EQ(recorder.flagsFor(music / "top.wav"), 0U);
}

TEST_F(InotifyEventStreamTest, OnlyWritesAreModificationsAndEveryCloseAfterOpeningForWritingIsReportedAsSuch)
{
    const auto root = temp.makeDir("Session");
    const auto untouched = temp.writeFile("Session/untouched.wav", "RIFF");
    const auto truncated = temp.writeFile("Session/truncated.wav", "RIFF");
    const auto emptied = temp.writeFile("Session/emptied.wav", "RIFF");
    const auto appended = temp.writeFile("Session/appended.wav", "RIFF");
    auto stream = makeStream({root.string()});
    startWatching(*stream);

    const auto openWriteClose = [](const fs::path& path, int flags, const std::string& data) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ::close(fd);
    };
    openWriteClose(untouched, 0, "");
    openWriteClose(truncated, O_TRUNC, "WAVE");
    openWriteClose(emptied, O_TRUNC, "");
    openWriteClose(appended, O_APPEND, "data");
    const auto marker = temp.writeFile("Session/marker.wav", "RIFF");
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(marker, ef::itemCreated); }));
    EXPECT_EQ(recorder.flagsFor(untouched), ef::itemClosedAfterWrite | ef::itemIsFile);
    for (const auto& path : {truncated, emptied, appended}) {
        EXPECT_EQ(recorder.flagsFor(path), ef::itemModified | ef::itemClosedAfterWrite | ef::itemIsFile) << path;
    }

    // A writer that holds the file: its writes are modifications, its close comes when it lets go.
    recorder.flagsByPath.clear();
    const int fd = ::open(appended.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "more", 4), 4);
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(appended, ef::itemModified); }));
    EXPECT_EQ(recorder.flagsFor(appended) & ef::itemClosedAfterWrite, 0U);
    ::close(fd);
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(appended, ef::itemClosedAfterWrite); }));

    // Only openings for writing: a reader's close is nothing.
    recorder.flagsByPath.clear();
    std::ifstream(untouched).get();
    const auto last = temp.writeFile("Session/last.wav", "RIFF");
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(last, ef::itemClosedAfterWrite); }));
    EXPECT_EQ(recorder.flagsFor(untouched), 0U);
}

TEST_F(InotifyEventStreamTest, FileWrittenUnderATemporaryNameAndRenamedIntoPlaceIsNew)
{
    cc::testsupport::TempDir outside;
    const auto root = temp.makeDir("Session");
    temp.writeFile("Session/old.wav", "RIFF");
    const auto source = outside.writeFile("source.wav", std::string(100'000, 'a'));
    auto stream = makeStream({root.string()});
    startWatching(*stream);

    writeInChunks(root / "Mix.wav.crdownload", 8);
    fs::rename(root / "Mix.wav.crdownload", root / "Mix.wav");
    temp.writeFile("Session/Stems/drums.wav.part", "RIFF");
    fs::rename(root / "Stems/drums.wav.part", root / "drums.wav"); // across folders of the tree
    fs::rename(root / "old.wav", root / "older.wav");
    // Our own copies are renamed into place too, and must not come back as new files.
    ASSERT_FALSE(
        cc::platform::copyFileAtomically(source, (root / "Copy.wav").string(), cc::platform::CopyMode::createNew));
    const auto marker = temp.writeFile("Session/marker.wav", "RIFF");

    ASSERT_TRUE(waitUntil([&] { return recorder.saw(marker, ef::itemCreated); }));
    EXPECT_EQ(recorder.flagsFor(root / "Mix.wav"), ef::itemCreated | ef::itemRenamed | ef::itemIsFile);
    EXPECT_EQ(recorder.flagsFor(root / "drums.wav"), ef::itemCreated | ef::itemRenamed | ef::itemIsFile);
    EXPECT_EQ(recorder.flagsFor(root / "older.wav"), ef::itemRenamed | ef::itemIsFile);
    EXPECT_TRUE(recorder.saw(root / "Copy.wav", ef::itemRenamed));
    EXPECT_EQ(recorder.flagsFor(root / "Copy.wav") & (ef::itemCreated | ef::itemModified), 0U);
}

// The main queue, counting the jobs handed to it (from any thread).
class CountingMainQueue final : public cc::platform::MainQueue {
public:
    explicit CountingMainQueue(cc::platform::MainQueue& queue) : queue_(queue) {}
    void async(cc::platform::Job job) override
    {
        ++asyncCalls;
        queue_.async(std::move(job));
    }
    void asyncAfter(double seconds, cc::platform::Job job) override { queue_.asyncAfter(seconds, std::move(job)); }
    std::unique_ptr<cc::platform::RepeatingTimer> scheduleRepeating(double interval, cc::platform::Job job) override
    {
        return queue_.scheduleRepeating(interval, std::move(job));
    }
    std::atomic<int> asyncCalls = 0;

private:
    cc::platform::MainQueue& queue_;
};

TEST_F(InotifyEventStreamTest, NoCallbackAfterStopOrDestructionEvenForQueuedBatches)
{
    const auto root = temp.makeDir("Session");
    CountingMainQueue counting(queue);
    const auto make = [&] {
        return std::make_unique<InotifyEventStream>(counting, std::vector<std::string>{root.string()}, 0.5,
                                                    defaultStreamFlags, recorder.callback(), InotifyStreamOptions{});
    };
    // Each stream's batch is on the main queue, not yet run, when the stream goes away.
    auto stopped = make();
    stopped->start();
    temp.writeFile("Session/a.wav", "RIFF");
    const auto handedOver = [&](int count) {
        for (int i = 0; i < 1000 && counting.asyncCalls < count; ++i) {
            std::this_thread::sleep_for(5ms); // no Qt events run here, so nothing is delivered
        }
        return counting.asyncCalls >= count;
    };
    ASSERT_TRUE(handedOver(1));
    stopped->stop();
    stopped->stop();

    auto destroyed = make();
    destroyed->start();
    temp.writeFile("Session/b.wav", "RIFF");
    ASSERT_TRUE(handedOver(2));
    destroyed.reset();

    temp.writeFile("Session/c.wav", "RIFF");
    processEventsFor(1000ms);
    EXPECT_EQ(recorder.batches, 0);
}

TEST_F(InotifyEventStreamTest, FirstEventAfterAQuietPeriodGoesOutAtOnceAndLaterOnesAreGathered)
{
    // A latency long beside what the machine takes to write and deliver: the first batch comes
    // well before it (it was not held back), the next no sooner than it after the first.
    constexpr auto latency = 8s;
    const auto root = temp.makeDir("Session");
    std::vector<std::chrono::steady_clock::time_point> deliveredAt;
    std::vector<std::set<std::string>> batches;
    InotifyEventStream stream(queue, {root.string()}, std::chrono::duration<double>(latency).count(),
                              defaultStreamFlags,
                              [&](const std::vector<std::string>& paths, const std::vector<std::uint32_t>&) {
                                  deliveredAt.push_back(std::chrono::steady_clock::now());
                                  batches.emplace_back(paths.begin(), paths.end());
                              });
    startWatching(stream);

    temp.writeFile("Session/first.wav", "RIFF");
    ASSERT_TRUE(waitUntil([&] { return deliveredAt.size() == 1; }, latency - 2s)) << "held back for the latency";
    for (int i = 0; i < 200; ++i) {
        temp.writeFile("Session/next" + std::to_string(i) + ".wav", "RIFF");
    }
    ASSERT_TRUE(waitUntil([&] { return deliveredAt.size() >= 2; }, latency * 4));
    EXPECT_GE(deliveredAt[1] - deliveredAt[0], latency - 10ms); // the steady clock's and poll's rounding
    EXPECT_EQ(batches[0], std::set<std::string>{(root / "first.wav").string()});
    // The later files in one batch (with the rest of the first file's events: its close).
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(batches[1].count((root / ("next" + std::to_string(i) + ".wav")).string()), 1U) << i;
    }
}

TEST_F(InotifyEventStreamTest, FoldersBeyondTheWatchLimitArePolledAndToldOfOnce)
{
    const auto root = temp.makeDir("Session");
    for (int i = 0; i < 10; ++i) {
        temp.makeDir("Session/Folder" + std::to_string(i) + "/Inner");
    }
    InotifyStreamOptions options;
    options.maxWatches = 6;
    options.pollInterval = 100ms;
    auto stream = makeStream({root.string()}, 0.5, defaultStreamFlags, options);
    std::vector<cc::platform::NotWatchedLiveNotice> notices;
    stream->setNotWatchedLiveHandler(
        [&](const cc::platform::NotWatchedLiveNotice& notice) { notices.push_back(notice); });
    startWatching(*stream);
    EXPECT_EQ(stream->watchedFolderCount(), 6U);
    // Breadth first: the five folders left out, each with its inner folder, and the inner
    // folders of the five watched ones.
    EXPECT_EQ(stream->polledFolderCount(), 15U);

    ASSERT_TRUE(waitUntil([&] { return notices.size() == 1; }));
    // Which five folders come first depends on the order the folder lists them in; each of
    // the ten is either left out itself or has its inner folder left out.
    ASSERT_EQ(notices[0].paths.size(), 10U);
    for (int i = 0; i < 10; ++i) {
        const auto folder = root / ("Folder" + std::to_string(i));
        const auto& paths = notices[0].paths;
        const bool itself = std::find(paths.begin(), paths.end(), folder.string()) != paths.end();
        const bool inner = std::find(paths.begin(), paths.end(), (folder / "Inner").string()) != paths.end();
        EXPECT_NE(itself, inner) << folder;
    }
    EXPECT_DOUBLE_EQ(notices[0].pollInterval, 0.1);
    EXPECT_NE(notices[0].remedy.find("sudo sysctl fs.inotify.max_user_watches="), std::string::npos)
        << notices[0].remedy;
    EXPECT_NE(notices[0].remedy.find("/etc/sysctl.d/"), std::string::npos) << notices[0].remedy;

    // Every folder's changes are reported, watched or polled.
    std::vector<fs::path> files{temp.writeFile("Session/top.wav", "RIFF")};
    for (int i = 0; i < 10; ++i) {
        files.push_back(temp.writeFile("Session/Folder" + std::to_string(i) + "/take.wav", "RIFF"));
        files.push_back(temp.writeFile("Session/Folder" + std::to_string(i) + "/Inner/take.wav", "RIFF"));
    }
    for (const auto& file : files) {
        EXPECT_TRUE(waitUntil([&] { return recorder.saw(file, ef::itemCreated | ef::itemModified | ef::itemIsFile); }))
            << file;
    }
    // A folder made later beyond the limit: polled too, with what it already holds reported.
    fs::create_directories(root / "Folder0/Inner/Later");
    const auto later = temp.writeFile("Session/Folder0/Inner/Later/late.wav", "RIFF");
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(later, ef::itemCreated | ef::itemIsFile); }));
    processEventsFor(300ms);
    EXPECT_EQ(notices.size(), 1U); // nothing more beyond the limit: no second notice
}

TEST_F(InotifyEventStreamTest, QueueOverflowIsMadeGoodByWalkingTheTreesAgain)
{
    int queueLimit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queueLimit;
    if (queueLimit <= 0 || queueLimit > 100'000) {
        GTEST_SKIP() << "kernel queue limit " << queueLimit;
    }
    const auto root = temp.makeDir("Session");
    InotifyStreamOptions options;
    options.gatherReadInterval = 3000ms; // let the kernel queue fill while a batch is gathered
    auto stream = makeStream({root.string()}, 5.0, defaultStreamFlags, options);
    startWatching(*stream);

    temp.writeFile("Session/first.wav", "RIFF");
    ASSERT_TRUE(waitUntil([&] { return recorder.batches == 1; }));
    const int count = queueLimit; // two events each: twice what the queue holds
    writeBurst(root, count, ".wav");
    ASSERT_TRUE(waitUntil([&] { return recorder.flagsByPath.size() == static_cast<std::size_t>(count) + 1; }, 60s));
    EXPECT_GE(stream->overflowCount(), 1U);
    for (int i = 0; i < count; ++i) {
        const auto path = root / ("take" + std::to_string(i) + ".wav");
        ASSERT_TRUE(recorder.saw(path, ef::itemIsFile)) << path;
        ASSERT_NE(recorder.flagsFor(path) & (ef::itemCreated | ef::itemModified), 0U) << path;
    }
}

TEST_F(InotifyEventStreamTest, ChangesMadeWhileTheTreesAreWalkedAreReportedAndOlderFilesAreNot)
{
    // Big enough that the walk is still under way when the changes below are made.
    const auto root = temp.makeDir("Session");
    for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 100; ++b) {
            temp.writeFile("Session/A" + std::to_string(a) + "/B" + std::to_string(b) + "/old.wav", "RIFF");
        }
    }
    waitForNextFileTimeTick();
    auto stream = makeStream({root.string()});
    stream->start(); // returns before the walk has ended

    // The folders walked last, and files already there: new, rewritten, renamed into place.
    const auto created = temp.writeFile("Session/A19/B99/new.wav", "RIFF");
    const auto rewritten = root / "A19/B98/old.wav";
    std::ofstream(rewritten, std::ios::app) << "data";
    const auto deep = temp.writeFile("Session/A19/B97/Sub/deep.wav", "RIFF");
    temp.writeFile("Session/A0/B0/Mix.wav.part", "RIFF");
    fs::rename(root / "A0/B0/Mix.wav.part", root / "A18/B50/Mix.wav");
    ASSERT_TRUE(waitUntil([&] { return stream->isWatching(); }, 60s));
    EXPECT_EQ(stream->watchedFolderCount(), 2022U);

    for (const auto& path : {created, rewritten, deep, root / "A18/B50/Mix.wav"}) {
        ASSERT_TRUE(waitUntil([&] { return (recorder.flagsFor(path) & (ef::itemCreated | ef::itemModified)) != 0; }))
            << path;
        EXPECT_TRUE(recorder.saw(path, ef::itemIsFile)) << path;
    }
    // What was there before `start` and left alone is not reported.
    const auto marker = temp.writeFile("Session/marker.wav", "RIFF");
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(marker, ef::itemCreated); }));
    for (const auto& [path, flags] : recorder.flagsByPath) {
        const bool untouched = path.ends_with("/old.wav") && path != rewritten.string();
        EXPECT_FALSE(untouched) << path;
    }
}

TEST_F(InotifyEventStreamTest, StopDuringTheWalkEndsItPromptly)
{
    const auto root = temp.makeDir("Session");
    for (int a = 0; a < 50; ++a) {
        for (int b = 0; b < 100; ++b) {
            temp.makeDir("Session/A" + std::to_string(a) + "/B" + std::to_string(b));
        }
    }
    auto stream = makeStream({root.string()});
    stream->start();
    ASSERT_TRUE(waitUntil([&] { return stream->watchedFolderCount() > 0; })); // the walk is under way
    stream->stop();
    EXPECT_LT(stream->watchedFolderCount(), 5051U);
    temp.writeFile("Session/after.wav", "RIFF");
    processEventsFor(600ms);
    EXPECT_EQ(recorder.batches, 0);
}

// A stream that polls every folder of its trees, as it does on a network share.
class PolledStreamTest : public InotifyEventStreamTest {
protected:
    std::unique_ptr<InotifyEventStream> makePolledStream(const fs::path& root)
    {
        InotifyStreamOptions options;
        options.pollInterval = 100ms;
        options.watchKindFor = [](std::int64_t) { return cc::platform::linux_backend::WatchKind::polled; };
        return makeStream({root.string()}, 0.2, defaultStreamFlags, options);
    }
};

TEST_F(PolledStreamTest, ChangesInPolledFoldersAreReportedWithTheFlagsOfTheLiveStream)
{
    const auto root = temp.makeDir("Share");
    const auto kept = temp.writeFile("Share/Old/kept.wav", "RIFF");
    const auto grown = temp.writeFile("Share/grown.wav", "RIFF");
    const auto removed = temp.writeFile("Share/removed.wav", "RIFF");
    const auto replaced = temp.writeFile("Share/replaced.wav", "RIFF");
    temp.makeDir("Share/Gone/Inner");
    auto stream = makePolledStream(root);
    startWatching(*stream);
    EXPECT_EQ(stream->watchedFolderCount(), 0U);
    EXPECT_EQ(stream->polledFolderCount(), 4U);

    const auto created = temp.writeFile("Share/Old/new.wav", "RIFF");
    std::ofstream(grown, std::ios::app) << "more";
    fs::remove(removed);
    temp.writeFile("Share/.~replaced.wav.tmp", "WAVE");
    fs::rename(root / ".~replaced.wav.tmp", replaced);
    fs::remove_all(root / "Gone");
    fs::create_directories(root / "Export/Stems");
    const auto inNewFolder = temp.writeFile("Share/Export/Stems/drums.wav", "RIFF");
    fs::create_symlink(kept, root / "link.wav");

    ASSERT_TRUE(waitUntil([&] { return recorder.saw(inNewFolder, ef::itemCreated); }));
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(root / "Gone", ef::itemRemoved); }));
    EXPECT_EQ(recorder.flagsFor(created), ef::itemCreated | ef::itemModified | ef::itemIsFile);
    EXPECT_EQ(recorder.flagsFor(grown), ef::itemModified | ef::itemIsFile);
    EXPECT_EQ(recorder.flagsFor(removed), ef::itemRemoved | ef::itemIsFile);
    EXPECT_EQ(recorder.flagsFor(replaced), ef::itemCreated | ef::itemRenamed | ef::itemIsFile);
    EXPECT_EQ(recorder.flagsFor(root / "Gone"), ef::itemRemoved | ef::itemIsDir);
    EXPECT_EQ(recorder.flagsFor(root / "Export"), ef::itemCreated | ef::itemIsDir);
    EXPECT_EQ(recorder.flagsFor(inNewFolder), ef::itemCreated | ef::itemModified | ef::itemIsFile);
    EXPECT_EQ(recorder.flagsFor(root / "link.wav"), ef::itemCreated | ef::itemIsSymlink);
    EXPECT_EQ(recorder.flagsFor(kept), 0U);
    for (const auto& [path, flags] : recorder.flagsByPath) {
        EXPECT_EQ(path.find(".~"), std::string::npos) << path;
    }
    EXPECT_EQ(stream->polledFolderCount(), 4U); // Share, Old, Export, Stems

    // Removed and made again: what it holds then is new.
    fs::remove_all(root);
    waitUntil([&] { return recorder.saw(root / "Export", ef::itemRemoved); }, 2s);
    const auto back = temp.writeFile("Share/back.wav", "RIFF");
    ASSERT_TRUE(waitUntil([&] { return recorder.saw(back, ef::itemCreated | ef::itemIsFile); }));
}

// Runs a command to its end; false when it could not be started.
bool run(const std::string& executable, const std::vector<std::string>& arguments)
{
    return cc::platform::runProcessCapturingOutput(executable, arguments, 20s).has_value();
}

bool isFuseMount(const fs::path& path)
{
    struct statfs info {};
    return statfs(path.c_str(), &info) == 0 && static_cast<std::uint32_t>(info.f_type) == 0x65735546U;
}

// A FUSE mount of a folder (bindfs): what is written into the folder itself changes the mount
// behind the kernel's back, as another machine writing to a network share does.
class FuseShare {
public:
    FuseShare(fs::path backing, fs::path mountPoint) : backing_(std::move(backing)), mountPoint_(std::move(mountPoint))
    {
        if (fs::exists("/usr/bin/bindfs") && fs::exists("/dev/fuse")) {
            run("/usr/bin/bindfs", {"--no-allow-other", backing_.string(), mountPoint_.string()});
        }
        mounted_ = isFuseMount(mountPoint_);
    }
    ~FuseShare() { unmount(); }
    FuseShare(const FuseShare&) = delete;
    FuseShare& operator=(const FuseShare&) = delete;

    bool mounted() const { return mounted_; }
    void unmount()
    {
        if (mounted_) {
            run("/bin/fusermount", {"-u", "-z", mountPoint_.string()});
            mounted_ = isFuseMount(mountPoint_);
        }
    }

private:
    fs::path backing_;
    fs::path mountPoint_;
    bool mounted_ = false;
};

TEST_F(InotifyEventStreamTest, FuseShareIsPolledAndAShareMountedOrUnmountedLaterIsNoticed)
{
    const auto backing = temp.makeDir("Backing");
    const auto root = temp.makeDir("Session");
    const auto share = temp.makeDir("Session/Share");
    const auto later = temp.makeDir("Session/Later");
    InotifyStreamOptions options;
    options.pollInterval = 100ms;
    {
        FuseShare mount(backing, share);
        if (!mount.mounted()) {
            GTEST_SKIP() << "no FUSE mount possible here (bindfs, /dev/fuse)";
        }
        auto stream = makeStream({root.string()}, 0.2, defaultStreamFlags, options);
        startWatching(*stream);
        EXPECT_EQ(stream->watchedFolderCount(), 2U); // Session and Later
        EXPECT_EQ(stream->polledFolderCount(), 1U);
        const auto polled = stream->polledFolders();
        ASSERT_EQ(polled.size(), 1U);
        EXPECT_EQ(polled[0].path, share.string());
        EXPECT_EQ(polled[0].reason, "fuse file system");

        // Written behind the mount: only polling can see it.
        const auto remote = backing / "remote.wav";
        std::ofstream(remote) << "RIFF";
        ASSERT_TRUE(waitUntil([&] { return recorder.saw(share / "remote.wav", ef::itemCreated | ef::itemIsFile); }));
        EXPECT_EQ(recorder.flagsFor(remote), 0U);

        // A share mounted over a folder that was watched live; a file written into it at once,
        // before the stream can have noticed the mount, is new, what it held long before is not.
        const auto old = backing / "old.wav";
        std::ofstream(old) << "RIFF";
        ASSERT_TRUE(waitUntil(
            [&] {
                struct stat info {};
                return ::stat(old.c_str(), &info) == 0
                    && std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(info.st_ctime) > 2s;
            },
            5s));
        FuseShare second(backing, later);
        ASSERT_TRUE(second.mounted());
        std::ofstream(backing / "second.wav") << "RIFF";
        ASSERT_TRUE(waitUntil([&] { return stream->polledFolderCount() == 2U; }));
        ASSERT_TRUE(waitUntil([&] { return recorder.saw(later / "second.wav", ef::itemIsFile); }));
        EXPECT_NE(recorder.flagsFor(later / "second.wav") & (ef::itemCreated | ef::itemModified), 0U);
        const auto third = temp.writeFile("Backing/third.wav", "RIFF");
        ASSERT_TRUE(waitUntil([&] { return recorder.saw(later / "third.wav", ef::itemCreated | ef::itemIsFile); }));
        EXPECT_EQ(recorder.flagsFor(later / "old.wav"), 0U);

        // Unmounted: the empty mount point is watched live again.
        second.unmount();
        ASSERT_FALSE(second.mounted());
        ASSERT_TRUE(waitUntil([&] { return stream->polledFolderCount() == 1U; }));
        ASSERT_TRUE(waitUntil([&] { return stream->watchedFolderCount() == 2U; }));
        const auto local = temp.writeFile("Session/Later/local.wav", "RIFF");
        ASSERT_TRUE(waitUntil([&] { return recorder.saw(local, ef::itemCreated | ef::itemClosedAfterWrite); }));
        stream->stop();
    }
}

// A real watcher over real inotify, watching the folder "Session".
class BounceWatcherOverInotify : public ::testing::Test {
protected:
    void SetUp() override
    {
        watcher.update(cc::platform::FileUrl::fromPath(session.string()), std::nullopt);
        ASSERT_TRUE(watcher.hasStream());
        ASSERT_TRUE(waitUntil([&] { return watcher.isWatching(); }));
    }
    void TearDown() override { watcher.stop(); }

    cc::testsupport::TempDir temp;
    const fs::path session = temp.makeDir("Session");
    QtMainQueue queue;
    cc::platform::SystemClock clock;
    InotifyEventStreamFactory streams{queue};
    cc::doubles::InMemoryUserDefaults defaults;
    cc::SettingsStore settings{defaults};
    cc::platform::OwnCopies ownCopies;
    cc::BounceWatcher watcher{
        {queue, clock, streams, cc::BounceWatcher::settingsOf(settings), nullptr, nullptr, &ownCopies}};
};

TEST_F(BounceWatcherOverInotify, DownloadRenamedIntoPlaceIsDeliveredOnceAndOurOwnCopyNever)
{
    cc::testsupport::TempDir outside;
    const auto source = outside.writeFile("source.wav", std::string(100'000, 'a'));
    std::vector<std::string> deliveries;
    watcher.onBounceDetected = [&](const cc::platform::FileUrl& url, const std::string&) {
        deliveries.push_back(url.path());
    };

    writeInChunks(session / "Mix.wav.crdownload", 8);
    fs::rename(session / "Mix.wav.crdownload", session / "Mix.wav");
    ASSERT_FALSE(cc::platform::copyFileAtomically(source, (session / "Copy.wav").string(),
                                                  cc::platform::CopyMode::createNew, std::nullopt,
                                                  cc::platform::FollowLinks::none, &ownCopies));
    ASSERT_TRUE(waitUntil([&] { return !deliveries.empty(); }));
    processEventsFor(2500ms); // a second delivery would come within this time
    EXPECT_EQ(deliveries, std::vector<std::string>{(session / "Mix.wav").string()});
}

TEST_F(BounceWatcherOverInotify, BurstOfTenThousandFilesIsDeliveredEachExactlyOnce)
{
    std::map<std::string, int> deliveries;
    std::size_t delivered = 0;
    watcher.onBounceDetected = [&](const cc::platform::FileUrl& url, const std::string& folderName) {
        EXPECT_EQ(folderName, "Session");
        ++deliveries[url.path()];
        ++delivered;
    };

    constexpr int count = 10'000;
    writeBurst(session, count, ".wav");
    ASSERT_TRUE(waitUntil([&] { return delivered >= count; }, 60s)) << delivered << " delivered";
    processEventsFor(2500ms); // a second delivery would come within this time
    EXPECT_EQ(delivered, static_cast<std::size_t>(count));
    EXPECT_EQ(deliveries.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto path = (session / ("take" + std::to_string(i) + ".wav")).string();
        ASSERT_EQ(deliveries[path], 1) << path;
    }
}

// The process's resident memory in KiB.
long residentKiB()
{
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST_F(BounceWatcherOverInotify,
       ThousandBouncesWrittenAtOnceIntoTheAlwaysWatchFolderAreEachDeliveredOnceAtTheirFullSize)
{
    constexpr int writers = 4;
    constexpr int filesPerWriter = 250;
    constexpr int chunks = 4;
    constexpr std::size_t chunkBytes = 16 * 1024;
    // All thousand files are open at once.
    const cc::testsupport::RaisedOpenFileLimit files(4096);
    if (files.current() < writers * filesPerWriter + 100) {
        GTEST_SKIP() << "too few file descriptors allowed: " << files.current();
    }

    const auto exports = temp.makeDir("Exports");
    settings.setAlwaysWatchPath(exports.string());
    watcher.update(cc::platform::FileUrl::fromPath(session.string()), exports.string());
    std::map<std::string, int> deliveries;
    std::map<std::string, std::uintmax_t> sizeWhenDelivered;
    std::size_t delivered = 0;
    watcher.onBounceDetected = [&](const cc::platform::FileUrl& url, const std::string& folderName) {
        EXPECT_EQ(folderName, "Exports");
        ++deliveries[url.path()];
        sizeWhenDelivered[url.path()] = fs::file_size(url.path());
        ++delivered;
    };
    const long idleKiB = residentKiB();

    // Each writer opens its files, writes them chunk by chunk in turn, then closes them all.
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            std::vector<int> fds;
            for (int i = 0; i < filesPerWriter; ++i) {
                const auto path = exports / ("Bounce " + std::to_string(w) + "-" + std::to_string(i) + ".wav");
                fds.push_back(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            }
            const std::string chunk(chunkBytes, 'a');
            for (int c = 0; c < chunks; ++c) {
                for (const int fd : fds) {
                    if (fd >= 0 && ::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
                        ADD_FAILURE() << "short write";
                    }
                }
            }
            for (const int fd : fds) {
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    constexpr std::size_t count = writers * filesPerWriter;
    long peakKiB = idleKiB;
    ASSERT_TRUE(waitUntil(
        [&] {
            peakKiB = std::max(peakKiB, residentKiB());
            return delivered >= count;
        },
        60s))
        << delivered << " delivered";
    processEventsFor(2500ms); // a second delivery would come within this time

    EXPECT_EQ(delivered, count);
    EXPECT_EQ(deliveries.size(), count);
    for (const auto& [path, times] : deliveries) {
        EXPECT_EQ(times, 1) << path;
        EXPECT_EQ(sizeWhenDelivered[path], chunks * chunkBytes) << path;
    }
    EXPECT_LT(peakKiB, 2 * idleKiB) << "idle " << idleKiB << " KiB";
}

} // namespace

namespace {

TEST_F(BounceWatcherOverInotify, BounceWrittenBehindAShareMountedInTheSessionIsDeliveredOnce)
{
    const auto backing = temp.makeDir("Backing");
    const auto share = temp.makeDir("Session/Share");
    std::vector<std::string> deliveries;
    watcher.onBounceDetected = [&](const cc::platform::FileUrl& url, const std::string&) {
        deliveries.push_back(url.path());
    };
    FuseShare mount(backing, share); // mounted while the session is watched
    if (!mount.mounted()) {
        GTEST_SKIP() << "no FUSE mount possible here (bindfs, /dev/fuse)";
    }
    // Written from "another machine": only the polling every 2 s can see it.
    writeInChunks(backing / "Remote Mix.wav", 8);
    ASSERT_TRUE(waitUntil([&] { return !deliveries.empty(); }, 15s));
    processEventsFor(2500ms); // a second delivery would come within this time
    EXPECT_EQ(deliveries, std::vector<std::string>{(share / "Remote Mix.wav").string()});
}

TEST(BounceWatcherOverAShare, ARenderWrittenFromAnotherMachineWithPausesIsDeliveredOnceAtItsEnd)
{
    cc::testsupport::TempDir temp;
    const auto session = temp.makeDir("Session");
    const auto backing = temp.makeDir("Backing");
    const auto share = temp.makeDir("Session/Share");
    QtMainQueue queue;
    cc::platform::SystemClock clock;
    InotifyEventStreamFactory streams{queue};
    cc::doubles::InMemoryUserDefaults defaults;
    cc::SettingsStore settings{defaults};
    cc::platform::ThreadPool utility(1);
    cc::platform::linux_backend::ProcFileWriterCheck writers;
    cc::BounceWatcher watcher{{queue, clock, streams, cc::BounceWatcher::settingsOf(settings), &utility, &writers}};
    std::vector<std::pair<std::string, std::uintmax_t>> deliveries;
    watcher.onBounceDetected = [&](const cc::platform::FileUrl& url, const std::string&) {
        deliveries.emplace_back(url.path(), fs::file_size(url.path()));
    };
    FuseShare mount(backing, share);
    if (!mount.mounted()) {
        GTEST_SKIP() << "no FUSE mount possible here (bindfs, /dev/fuse)";
    }
    watcher.update(cc::platform::FileUrl::fromPath(session.string()), std::nullopt);

    // ffmpeg's header with its sizes still the placeholders, then the audio in parts, each
    // written and closed, with pauses that outlast the stability wait; the header last. No
    // process here holds it, and the mount is only polled.
    const auto finished =
        cc::testsupport::readFile(fs::path(CC_SOURCE_DIR) / "tests/Platform/Portable/AudioHeaders/ffmpeg.wav");
    std::string header = finished.substr(0, finished.find("data") + 8);
    header.replace(4, 4, "\xff\xff\xff\xff");
    header.replace(header.size() - 4, 4, "\xff\xff\xff\xff");
    const auto remote = backing / "Remote Render.wav";
    std::ofstream(remote, std::ios::binary) << header;
    constexpr int parts = 3;
    const std::size_t audio = finished.size() - header.size();
    for (int part = 0; part < parts; ++part) {
        const std::size_t from = audio * part / parts;
        const std::size_t to = audio * (part + 1) / parts;
        std::ofstream(remote, std::ios::binary | std::ios::app) << finished.substr(header.size() + from, to - from);
        waitUntil([] { return false; }, 4s);
        ASSERT_TRUE(deliveries.empty()) << "delivered before its header was complete, after part " << part + 1;
    }
    std::fstream(remote, std::ios::binary | std::ios::in | std::ios::out) << finished.substr(0, header.size());

    ASSERT_TRUE(waitUntil([&] { return !deliveries.empty(); }, 30s));
    waitUntil([] { return false; }, 3s); // a second delivery would come within this time
    ASSERT_EQ(deliveries.size(), 1U);
    EXPECT_EQ(deliveries[0].first, (share / "Remote Render.wav").string());
    EXPECT_EQ(deliveries[0].second, finished.size());
    watcher.stop();
}

} // namespace
