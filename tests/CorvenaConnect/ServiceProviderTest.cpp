// The selection walk, unique names and the add-to service.
#include "CorvenaConnect/ServiceProvider.h"

#include "CorvenaConnect/ServiceProviderHarness.h"
#include "Platform/Portable/FileQueries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

using cc::BounceEntry;
using cc::ServiceProvider;
using cc::doubles::FakePasteboard;
using cc::platform::FileUrl;
using cc::platform::ItemKind;
using testing::ElementsAre;
using testing::IsEmpty;
namespace fs = std::filesystem;

namespace {

// The real file system, with faults put in for named folders: one that cannot be listed,
// one that is removed after it was found and before it is listed, and listings handed back
// in reverse (so nothing can pass by sorting).
struct FaultyFileQueries final : cc::platform::FileQueries {
    ItemKind kindOfItem(const std::string& path) const override { return system().kindOfItem(path); }
    std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path) const override
    {
        if (unreadable.count(path) != 0) {
            return std::nullopt;
        }
        if (vanishing.count(path) != 0) {
            fs::remove_all(path);
        }
        auto entries = system().contentsOfDirectory(path);
        if (entries && reversed) {
            std::reverse(entries->begin(), entries->end());
        }
        return entries;
    }
    std::set<std::string> unreadable;
    std::set<std::string> vanishing;
    bool reversed = false;
};

struct SelectionWalk : testing::Test {
    SelectionWalk()
    {
        for (const char* file :
             {"Mixes/a.wav", "Mixes/B.WAV", "Mixes/notes.txt", "Mixes/Old/c.wav", "Mixes/.mix.wav", "Mixes/Mix.AIFF",
              "Mixes/wav", "Mixes/take.", "Album/Song.mp3", "readme.txt", "Stems/kick.aif", "Takes/take.flac",
              "Locked/hidden.wav", "Gone/lost.wav", "Inv\xff/x\xfe.wav", "Loops/ok.wav"}) {
            temp.writeFile(file, "RIFF");
        }
        temp.makeDir("Mixes/Pack.wav"); // a folder with an audio name counts as a file
        temp.makeDir("Empty");
        fs::create_symlink("loop.wav", temp.path() / "Loops/loop.wav"); // points at itself
        fs::create_symlink(".", temp.path() / "Loops/again");
        faults.unreadable.insert(path("Locked"));
        faults.vanishing.insert(path("Gone"));
    }

    std::string path(const std::string& relative) const { return (temp.path() / relative).string(); }

    // `names` inside `folder`, in the order the file system lists them.
    std::vector<std::string> listed(const std::string& folder, std::set<std::string> names) const
    {
        std::vector<std::string> paths;
        const auto entries = cc::platform::FileQueries::system().contentsOfDirectory(path(folder));
        for (const auto& entry : entries.value_or(std::vector<std::string>{})) {
            if (names.count(FileUrl::fromPath(entry).lastPathComponent()) != 0) {
                paths.push_back(entry);
            }
        }
        EXPECT_EQ(paths.size(), names.size());
        return paths;
    }

    cc::testsupport::TempDir temp;
    FaultyFileQueries faults;
};

std::vector<std::string> pathsOf(const std::vector<FileUrl>& urls)
{
    std::vector<std::string> paths;
    for (const auto& url : urls) {
        paths.push_back(url.path());
    }
    return paths;
}

} // namespace

TEST_F(SelectionWalk, CollectsAudioOneLevelDeepInSelectionOrderWithTheDefaultName)
{
    struct Row {
        const char* what;
        std::vector<std::string> selection;
        std::vector<std::string> files; // expected, in order
        std::vector<std::string> folders; // expected `sourceFolder` of each, for the add-to walk
        std::string defaultName;
    };
    const auto mixes = listed("Mixes", {"a.wav", "B.WAV", ".mix.wav", "Mix.AIFF", "Pack.wav"});
    const auto loops = listed("Loops", {"ok.wav", "loop.wav"});
    const std::string longPath = "/" + std::string(4096, 'a') + ".wav";
    const std::vector<Row> rows = {
        {"a folder: audio by lower-cased extension, hidden files too, not its subfolders",
         {path("Mixes")},
         mixes,
         std::vector<std::string>(mixes.size(), "Mixes"),
         "Mixes"},
        {"a single file names its parent folder",
         {path("Album/Song.mp3")},
         {path("Album/Song.mp3")},
         {"Album"},
         "Album"},
        {"a text file chooses nothing",
         {path("readme.txt"), path("Stems")},
         {path("Stems/kick.aif")},
         {"Stems"},
         "Stems"},
        {"a folder without audio still names the playlist",
         {path("Empty"), path("Takes/take.flac")},
         {path("Takes/take.flac")},
         {"Takes"},
         "Empty"},
        {"nothing audio, nothing there",
         {path("readme.txt"), path("missing/x.wav"), path("missing"), longPath},
         {},
         {},
         "New Playlist"},
        {"a file twice and through its folder",
         {path("Takes/take.flac"), path("Takes/take.flac"), path("Takes")},
         {path("Takes/take.flac"), path("Takes/take.flac"), path("Takes/take.flac")},
         {"Takes", "Takes", "Takes"},
         "Takes"},
        {"names that are not UTF-8", {path("Inv\xff")}, {path("Inv\xff/x\xfe.wav")}, {"Inv\xff"}, "Inv\xff"},
        {"a link loop in a folder is an entry like any other; the folder is not entered again",
         {path("Loops")},
         loops,
         {"Loops", "Loops"},
         "Loops"},
        {"a selected link loop is nothing", {path("Loops/loop.wav")}, {}, {}, "New Playlist"},
        {"a folder that cannot be listed gives only its name",
         {path("Locked"), path("Stems")},
         {path("Stems/kick.aif")},
         {"Stems"},
         "Locked"},
        {"a folder that vanishes during the walk likewise",
         {path("Gone"), path("Stems")},
         {path("Stems/kick.aif")},
         {"Stems"},
         "Gone"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto collected = ServiceProvider::collectAudioFiles(row.selection, faults);
        EXPECT_EQ(pathsOf(collected.files), row.files);
        EXPECT_EQ(collected.defaultName, row.defaultName);

        if (fs::exists(path("Gone")) || row.selection.front() != path("Gone")) {
            std::vector<BounceEntry> expected;
            for (std::size_t i = 0; i < row.files.size(); ++i) {
                // Picked by the user: reached through the user's own links.
                expected.push_back({FileUrl::fromPath(row.files[i]), row.folders[i], std::nullopt,
                                    cc::platform::FollowLinks::ownAtEnd});
            }
            EXPECT_EQ(ServiceProvider::collectBounceEntries(row.selection, faults), expected);
        }
    }
}

TEST_F(SelectionWalk, KeepsTheListingOrderAndSortsNothing)
{
    faults.reversed = true;
    auto expected = listed("Mixes", {"a.wav", "B.WAV", ".mix.wav", "Mix.AIFF", "Pack.wav"});
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(pathsOf(ServiceProvider::collectAudioFiles({path("Mixes")}, faults).files), expected);

    std::vector<std::string> entryPaths;
    for (const auto& entry : ServiceProvider::collectBounceEntries({path("Mixes")}, faults)) {
        entryPaths.push_back(entry.fileURL.path());
    }
    EXPECT_EQ(entryPaths, expected);
}

TEST_F(SelectionWalk, SelectionComesOnlyFromANonEmptyListOfPaths)
{
    FakePasteboard nothing;
    FakePasteboard text;
    text.lists[cc::platform::filenamesPboardType] = std::string("/a/b.wav");
    FakePasteboard otherType;
    otherType.lists["public.file-url"] = std::vector<std::string>{"/a/b.wav"};
    EXPECT_THAT(ServiceProvider::selection(nothing), IsEmpty());
    EXPECT_THAT(ServiceProvider::selection(text), IsEmpty());
    EXPECT_THAT(ServiceProvider::selection(otherType), IsEmpty());
    EXPECT_THAT(ServiceProvider::selection(FakePasteboard({"/a/b.wav", "/c"})), ElementsAre("/a/b.wav", "/c"));
}

TEST(UniqueDestination, TakesTheFirstFreeNameCountingFromTwo)
{
    struct Row {
        const char* what;
        std::vector<std::string> folders;
        std::vector<std::string> files;
        std::string name;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"free", {}, {}, "Live Set", "Live Set"},
        {"taken", {"Live Set"}, {}, "Live Set", "Live Set 2"},
        {"taken twice", {"Live Set", "Live Set 2"}, {}, "Live Set", "Live Set 3"},
        {"only a numbered one taken", {"Live Set 2"}, {}, "Live Set", "Live Set"},
        {"the first gap wins", {"Live Set", "Live Set 3"}, {}, "Live Set", "Live Set 2"},
        {"a plain file takes the name too", {}, {"Live Set"}, "Live Set", "Live Set 2"},
        {"the number goes after the whole name", {}, {"Take.final"}, "Take.final", "Take.final 2"},
        {"no parentheses, no padding",
         {"Mix", "Mix 2", "Mix 3", "Mix 4", "Mix 5", "Mix 6", "Mix 7", "Mix 8", "Mix 9"},
         {},
         "Mix",
         "Mix 10"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        cc::testsupport::TempDir temp;
        for (const auto& folder : row.folders) {
            temp.makeDir(folder);
        }
        for (const auto& file : row.files) {
            temp.writeFile(file, "x");
        }
        const auto root = FileUrl::fromPath(temp.str());
        EXPECT_EQ(ServiceProvider::uniqueDestination(row.name, root), root.appendingPathComponent(row.expected));
    }
}

TEST(UniqueDestination, ALinkCountsAsTakenEvenWhenItsTargetIsGone)
{
    cc::testsupport::TempDir temp;
    fs::create_symlink(temp.path() / "nowhere", temp.path() / "Live Set");
    const auto root = FileUrl::fromPath(temp.str());
    // A folder could not be created under the link's name.
    EXPECT_EQ(ServiceProvider::uniqueDestination("Live Set", root), root.appendingPathComponent("Live Set 2"));
}

// The add-to service.

namespace {

struct AddToCorvena : testing::Test, cc::servicetests::ServiceProviderHarness {
    cc::CorvenaFolder masters()
    {
        cc::CorvenaFolder folder{cc::platform::Uuid::random(), "Masters", temp.makeDir("Masters").string()};
        settings.addFolder(folder);
        return folder;
    }
    std::optional<std::string> addTo(const std::vector<std::string>& paths)
    {
        return call(ServiceProvider::addToCorvenaSelector, paths);
    }
    std::vector<std::string> promptedFiles() const
    {
        std::vector<std::string> texts;
        for (const auto& alert : user.shownAlerts()) {
            if (alert.messageText == "Bounce detected") {
                texts.push_back(alert.informativeText.substr(0, alert.informativeText.find('\n')));
            }
        }
        return texts;
    }
};

} // namespace

TEST_F(AddToCorvena, EveryFailureGoesToTheErrorTextAloneAndCreatesNoPromptQueue)
{
    temp.writeFile("Docs/readme.txt", "x");
    FakePasteboard empty(std::vector<std::string>{});
    FakePasteboard notAList;
    notAList.lists[cc::platform::filenamesPboardType] = std::string(path("Docs"));
    struct Row {
        const char* what;
        const cc::platform::Pasteboard& pasteboard;
        std::string error;
    };
    const FakePasteboard nothing;
    const FakePasteboard missing({path("gone.wav"), path("gone")});
    const FakePasteboard textOnly({path("Docs/readme.txt"), path("Docs")});
    const std::vector<Row> rows = {
        {"no list", nothing, "No files or folders were selected."},
        {"not a list of paths", notAList, "No files or folders were selected."},
        {"an empty list", empty, "No files or folders were selected."},
        {"nothing that exists", missing, "No audio files found in that selection."},
        {"nothing that is audio", textOnly, "No audio files found in that selection."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(call(ServiceProvider::addToCorvenaSelector, row.pasteboard), row.error);
    }
    EXPECT_FALSE(hasAlertController());
    EXPECT_THAT(user.shownAlerts(), IsEmpty());
    EXPECT_EQ(application.activations, 0) << "the service itself does not come to the front";
}

TEST_F(AddToCorvena, QueuesTheFilesForThePromptAndItsFirstUseAsksForNotifications)
{
    const auto folder = masters();
    for (const char* file : {"Bounces/one.wav", "Bounces/two.wav", "Bounces/three.aif", "Bounces/notes.txt"}) {
        temp.writeFile(file, std::string("data of ") + file);
    }
    const auto listedFirst =
        FileUrl::fromPath(ServiceProvider::collectBounceEntries({path("Bounces")})[0].fileURL.path());
    user.answerAlert({"Add All (3)", 0, -1, std::nullopt, [this] {
                          EXPECT_EQ(userNotifications.authorizationRequests.size(), 1U)
                              << "the prompt queue asks for permission when the service first creates it";
                      }});

    EXPECT_EQ(addTo({path("Bounces")}), std::nullopt);
    EXPECT_EQ(controllersCreated, 1);
    ASSERT_EQ(user.shownAlerts().size(), 1U);
    EXPECT_EQ(user.shownAlerts()[0].informativeText,
              listedFirst.lastPathComponent() + "\nfrom Bounces\n\n+ 2 more waiting");
    while (bounceUtility.runAll() + mainQueue.runUntilIdle() > 0) {
    }
    EXPECT_THAT(cc::testsupport::entryNames(folder.path), ElementsAre("one.wav", "three.aif", "two.wav"));
    EXPECT_EQ(cc::testsupport::readFile(fs::path(folder.path) / "two.wav"), "data of Bounces/two.wav");
    EXPECT_THAT(notificationBodies(), ElementsAre("3 files \u2192 Masters"));
}

// A selection can hold folders of thousands of files: they are walked on the utility queue
// while the main thread waits without freezing, and "Cancel" in the progress window stops the
// walk at the next selected item. Both services walk alike.
TEST_F(AddToCorvena, TheSelectionIsWalkedOffTheMainThreadAndCancelStopsIt)
{
    masters();
    temp.writeFile("Bounces/one.wav", "1");
    temp.writeFile("More/two.wav", "2");
    settings.setProjectsRootPath(path("Projects"));
    fs::create_directories(path("Projects"));
    struct Row {
        const char* selector;
        bool cancel;
    };
    for (const Row& row :
         {Row{ServiceProvider::addToCorvenaSelector, false}, Row{ServiceProvider::addToCorvenaSelector, true},
          Row{ServiceProvider::createCorvenaPlaylistSelector, false},
          Row{ServiceProvider::createCorvenaPlaylistSelector, true}}) {
        SCOPED_TRACE(std::string(row.selector) + (row.cancel ? ", cancelled" : ""));
        const auto alertsBefore = user.shownAlerts().size();
        const auto shownBefore = progress.shown.size();
        std::size_t walked = 99;
        progress.whileWaiting = [&](cc::platform::ProgressMonitor& monitor) {
            if (progress.shown.size() == shownBefore + 1) {
                EXPECT_EQ(copyQueue.pendingCount(), 1U) << "the walk waits on the utility queue";
                EXPECT_EQ(monitor.totalSteps(), 2U);
                if (row.cancel) {
                    monitor.cancel(); // the user pressed Cancel before the walk's first item
                }
                ASSERT_TRUE(copyQueue.runJob());
                walked = monitor.completedSteps();
            }
            copyQueue.runAll();
        };
        if (!row.cancel) {
            user.pressButton(std::string(row.selector) == ServiceProvider::addToCorvenaSelector ? "Add All (2)"
                                                                                                : "Create");
        }
        EXPECT_EQ(call(row.selector, {path("Bounces"), path("More")}), std::nullopt) << "cancelled is no failure";
        ASSERT_GT(progress.shown.size(), shownBefore);
        EXPECT_EQ(progress.shown[shownBefore].messageText, "Finding audio files");
        EXPECT_EQ(progress.shown[shownBefore].informativeText, "Looking through 2 selected items\u2026");
        EXPECT_EQ(walked, row.cancel ? 0U : 2U) << "items walked";
        EXPECT_EQ(user.shownAlerts().size(), alertsBefore + (row.cancel ? 0 : 1)) << "a cancelled walk prompts nothing";
        while (bounceUtility.runAll() + mainQueue.runUntilIdle() > 0) {
        }
    }
}

TEST_F(AddToCorvena, ASelectionWhileAPromptIsShowingWaitsBehindEverythingQueuedBefore)
{
    masters();
    const auto bounce = FileUrl::fromPath(temp.writeFile("Session/Bounce.wav", "RIFF").string());
    const auto earlier = FileUrl::fromPath(temp.writeFile("Session/Earlier.wav", "RIFF").string());
    temp.writeFile("Picked/Vox.wav", "RIFF");

    std::optional<std::string> errorWhileShowing = "not called";
    user.answerAlert({"Skip", 0, -1, std::nullopt, [&] {
                          alertController().present(earlier, "Session"); // waits behind the open prompt
                          errorWhileShowing = addTo({path("Picked/Vox.wav"), path("Picked/Vox.wav")});
                          EXPECT_EQ(user.shownAlerts().size(), 1U) << "the call returned without prompting";
                          EXPECT_EQ(alertController().queue().size(), 3U);
                      }});
    for (int i = 0; i < 3; ++i) {
        user.pressButton("Skip");
    }
    alertController().present(bounce, "Session");
    while (bounceUtility.runAll() + mainQueue.runUntilIdle() > 0) {
    }

    EXPECT_EQ(errorWhileShowing, std::nullopt);
    EXPECT_THAT(promptedFiles(), ElementsAre("Bounce.wav", "Earlier.wav", "Vox.wav", "Vox.wav"))
        << "a file selected twice is prompted twice, after what was queued before it";
    EXPECT_EQ(user.shownAlerts()[2].informativeText, "Vox.wav\nfrom Picked\n\n+ 1 more waiting");
}

TEST_F(AddToCorvena, CancelDropsTheSelectionAndTheBouncesQueuedBeforeIt)
{
    const auto folder = masters();
    const auto bounce = FileUrl::fromPath(temp.writeFile("Session/Bounce.wav", "RIFF").string());
    const auto waiting = FileUrl::fromPath(temp.writeFile("Session/Waiting.wav", "RIFF").string());
    temp.writeFile("Picked/a.wav", "RIFF");
    temp.writeFile("Picked/b.wav", "RIFF");

    user.answerAlert({"Skip", 0, -1, std::nullopt, [&] {
                          alertController().present(waiting, "Session");
                          EXPECT_EQ(addTo({path("Picked")}), std::nullopt);
                      }});
    user.pressButton("Cancel");
    alertController().present(bounce, "Session");

    while (bounceUtility.runAll() + mainQueue.runUntilIdle() > 0) {
    }
    EXPECT_THAT(promptedFiles(), ElementsAre("Bounce.wav", "Waiting.wav"));
    EXPECT_THAT(alertController().queue(), IsEmpty());
    EXPECT_THAT(cc::testsupport::entryNames(folder.path), IsEmpty());
    EXPECT_EQ(user.unansweredAlerts(), 0U);
}

TEST_F(AddToCorvena, AnUnknownSelectorIsNotAnsweredAsDone)
{
    temp.writeFile("Picked/a.wav", "RIFF");
    const auto error = call("deleteEverything:userData:error:", {path("Picked")});
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(*error, testing::HasSubstr("deleteEverything:userData:error:"));
    EXPECT_FALSE(hasAlertController());
}
