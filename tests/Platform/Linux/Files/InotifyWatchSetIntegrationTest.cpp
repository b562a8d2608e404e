// The walk that watches a folder tree, on real folders with real inotify: small trees on the
// calling thread, big ones on the walk's pool.
#include "Support/TempDir.h"
#include "Platform/Linux/Files/InotifyWatchSet.h"
#include "Platform/Portable/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using cc::platform::UniqueFd;
using cc::platform::linux_backend::InotifyWatchSet;
namespace fs = std::filesystem;

// `tops` x `middles` folders below `root`, a file in each and a leaf folder with a file below
// each middle one. Returns every folder (the root too) and every file.
std::pair<std::set<std::string>, std::set<std::string>> makeTree(const fs::path& root, int tops, int middles)
{
    // The root counts as a folder, so the set holds 1 + tops * (1 + 2 * middles) paths: 6 for a 1
    // x 2 tree, 973 for 12 x 40.
    std::set<std::string> folders{root.string()}, files;
    for (int a = 0; a < tops; ++a) {
        const auto top = root / ("Take " + std::to_string(a));
        folders.insert(top.string());
        for (int b = 0; b < middles; ++b) {
            const auto middle = top / ("Part " + std::to_string(b));
            const auto leaf = middle / "Leaf";
            // Creates the root, the top and the middle folder on the way, so a top folder without
            // middle ones would be listed but never made on disk.
            fs::create_directories(leaf);
            folders.insert({middle.string(), leaf.string()});
            for (const auto& file : {middle / "mix.wav", leaf / "stem.wav"}) {
                // The temporary stream closes at the end of the statement, so no file is still
                // open for writing when the walk starts.
                std::ofstream(file) << "x";
                files.insert(file.string());
            }
        }
    }
    return {folders, files};
}

struct Seen {
    std::mutex mutex; // the visitor may run on several threads at once
    // Multisets keep duplicates, so an entry visited twice makes the comparison fail where a plain
    // set would hide it.
    std::multiset<std::string> folders, files;
    bool openFolderGiven = true;
};

InotifyWatchSet::EntryVisitor recordInto(Seen& seen)
{
    return [&seen](const InotifyWatchSet::Entry& entry) {
        // The entry's folder is open while it is visited.
        struct stat info {};
        // The name is resolved against dirFd, which works only while that descriptor is open. Not
        // following links checks the entry itself rather than its target.
        const bool statable = fstatat(entry.dirFd, entry.name, &info, AT_SYMLINK_NOFOLLOW) == 0;
        const std::lock_guard lock(seen.mutex);
        // One failed lookup keeps this false for the rest of the walk.
        seen.openFolderGiven = seen.openFolderGiven && statable;
        (entry.isDir ? seen.folders : seen.files).insert(entry.path);
    };
}

TEST(InotifyWatchSetIntegrationTest, everyFolderIsWatchedOnceAndEveryEntryVisitedOnceInSmallAndBigTrees)
{
    struct Case {
        const char* name;
        int tops, middles;
    };
    for (const Case& c : {Case{"small tree, one thread", 1, 2}, Case{"big tree, on the pool", 12, 40}}) {
        SCOPED_TRACE(c.name);
        const cc::testsupport::TempDir dir;
        const auto root = dir.path() / "Session";
        const auto [folders, files] = makeTree(root, c.tops, c.middles);
        // Non-blocking, so the read further down fails at once instead of hanging when no event
        // came. Declared before the set, the descriptor is also destroyed after it.
        const UniqueFd inotify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        InotifyWatchSet set(inotify.get());
        Seen seen;

        const auto rootWatch = set.addTree(root.string(), true, {}, recordInto(seen));

        ASSERT_TRUE(rootWatch.has_value());
        EXPECT_EQ(*set.pathFor(*rootWatch), root.string());
        EXPECT_EQ(set.watchCount(), folders.size());
        // The root is watched but is no entry of a walked folder, so the visitor must not report
        // it.
        std::set<std::string> below = folders;
        below.erase(root.string());
        EXPECT_EQ(seen.folders, std::multiset<std::string>(below.begin(), below.end()));
        EXPECT_EQ(seen.files, std::multiset<std::string>(files.begin(), files.end()));
        EXPECT_TRUE(seen.openFolderGiven);

        // The deepest folders report what appears in them, under their own paths.
        const auto deep =
            root / ("Take " + std::to_string(c.tops - 1)) / ("Part " + std::to_string(c.middles - 1)) / "Leaf";
        // The kernel queues the event while the file is being created, so the read needs no wait.
        std::ofstream(deep / "new.wav") << "x";
        // Aligned because the bytes are read in place as an inotify_event. Only the first event is
        // looked at, so nothing may be queued ahead of the new file's.
        alignas(inotify_event) char buffer[4096];
        const ssize_t length = read(inotify.get(), buffer, sizeof buffer);
        ASSERT_GT(length, 0);
        const auto* event = reinterpret_cast<const inotify_event*>(buffer);
        ASSERT_NE(set.pathFor(event->wd), nullptr);
        EXPECT_EQ(*set.pathFor(event->wd), deep.string());
        EXPECT_STREQ(event->name, "new.wav");
    }
}

TEST(InotifyWatchSetIntegrationTest, routingTakesTreesOverAndTheWatchLimitHandsOverTheRestInABigWalk)
{
    const cc::testsupport::TempDir dir;
    const auto root = dir.path() / "Session";
    makeTree(root, 12, 40);
    const UniqueFd inotify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // Of the 973 folders, 81 belong to the tree taken over, which leaves 892. That is still well
    // above 500, so the walk must meet the limit and the watch count can be checked for equality.
    constexpr std::size_t limit = 500;
    InotifyWatchSet set(inotify.get(), limit);
    const std::string takenOver = (root / "Take 3").string();
    // Neither set has a lock: they rely on the very rule this test checks, that routing calls
    // don't overlap.
    std::set<std::string> asked, overLimit;
    // The routing is asked from the walk's threads, never two calls at once.
    std::atomic<int> inRouting{0};
    std::atomic<bool> overlapped{false};
    const auto oneAtATime = [&](const auto& body) {
        overlapped = overlapped || ++inRouting > 1;
        // Gives other threads a chance to enter while the counter is raised, so that an overlap is
        // likelier to show.
        std::this_thread::yield();
        body();
        --inRouting;
    };
    // Both callbacks share one counter, so a takeover question overlapping a limit report counts
    // too.
    const InotifyWatchSet::Routing routing{
        [&](const std::string& path, int, bool) {
            bool takes = false;
            oneAtATime([&] {
                asked.insert(path);
                takes = path == takenOver;
            });
            return takes;
        },
        [&](const std::string& path) { oneAtATime([&] { overLimit.insert(path); }); }};
    Seen seen;

    set.addTree(root.string(), true, routing, recordInto(seen));

    EXPECT_FALSE(overlapped) << "the routing was asked twice at once";
    EXPECT_EQ(set.watchCount(), limit);
    for (const auto& path : asked) {
        // isAtOrBelow also holds for the folder itself, which may be asked about; only paths
        // beneath it are wrong here.
        EXPECT_FALSE(InotifyWatchSet::isAtOrBelow(path, takenOver) && path != takenOver) << path << " was walked into";
    }
    for (const auto& path : seen.files) {
        EXPECT_FALSE(InotifyWatchSet::isAtOrBelow(path, takenOver)) << path;
    }
    // What meets the limit is handed over with its tree: nothing below it is walked.
    EXPECT_FALSE(overLimit.empty());
    // The set keeps each path once, so a folder skipped and counted twice would break the
    // equality.
    EXPECT_EQ(set.skippedCount(), overLimit.size());
    for (const auto& handed : overLimit) {
        for (const auto& path : asked) {
            EXPECT_FALSE(path != handed && InotifyWatchSet::isAtOrBelow(path, handed)) << path << " below " << handed;
        }
    }
}

TEST(InotifyWatchSetIntegrationTest, cancelledBigWalkEndsEarlyAndVisitsNothingAfterReturning)
{
    const cc::testsupport::TempDir dir;
    const auto root = dir.path() / "Session";
    // 2021 folders and 2000 files, so a full walk would make 4020 visits, the root not being one.
    const auto [folders, files] = makeTree(root, 20, 50);
    const UniqueFd inotify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    InotifyWatchSet set(inotify.get());
    std::atomic<bool> cancelled{false};
    set.setCancelFlag(&cancelled);
    std::atomic<int> visits{0};

    set.addTree(root.string(), true, {}, [&](const InotifyWatchSet::Entry&) {
        // The increment is atomic, so exactly one visit sees 300 even with several threads. Others
        // may be under way by then, which is why the checks below allow up to half the tree
        // instead of exactly 300.
        if (++visits == 300) {
            cancelled = true;
        }
    });
    // Copied before the sleep: a thread still walking after the return would raise the counter in
    // the meantime and make the two differ.
    const int atReturn = visits;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    EXPECT_EQ(visits, atReturn);
    EXPECT_LT(atReturn, static_cast<int>(folders.size() + files.size()) / 2);
    EXPECT_LT(set.watchCount(), folders.size() / 2);
}

} // namespace
