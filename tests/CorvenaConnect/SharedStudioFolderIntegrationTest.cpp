// A studio folder shared with another user of the machine, who can write into it and plant
// links there: the prompt's copies, the selection walk and the destination folders must never
// be led by such a link into the user's own private files. The controller runs over doubles,
// with real files, a real second user (added for the test; it needs root) and real links.
#include "CorvenaConnect/BounceAlertController.h"
#include "CorvenaConnect/ServiceProvider.h"
#include "CorvenaConnect/SettingsStore.h"
#include "Doubles/FakeApplication.h"
#include "Doubles/FakeBundle.h"
#include "Doubles/ImmediateWorkQueue.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Doubles/ManualClock.h"
#include "Doubles/ManualMainQueue.h"
#include "Doubles/RecordingUserNotifications.h"
#include "Doubles/ScriptedUser.h"
#include "Support/TempDir.h"
#include "Platform/Portable/Uuid.h"
#include "Support/SecondUser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using cc::BounceAlertController;
using cc::BounceEntry;
using cc::CorvenaFolder;
using cc::ServiceProvider;
using cc::platform::FileUrl;
using cc::testsupport::entryNames;
using cc::testsupport::readFile;
using testing::ElementsAre;
using testing::IsEmpty;
namespace fs = std::filesystem;

namespace {

// The controller over doubles, its file work run at once on the calling thread.
struct Copier {
    cc::doubles::InMemoryUserDefaults defaults;
    cc::SettingsStore settings{defaults};
    cc::doubles::ScriptedUser user;
    cc::doubles::FakeApplication application;
    cc::doubles::RecordingUserNotifications userNotifications;
    cc::platform::NotificationCenter center;
    cc::doubles::ImmediateWorkQueue utility;
    cc::doubles::ManualClock clock;
    cc::doubles::ManualMainQueue mainQueue{clock};
    cc::doubles::FakeBundle bundle;
    BounceAlertController controller{settings, user,    user,      application, userNotifications,
                                     center,   utility, mainQueue, bundle};
    std::vector<std::string> handedBack;

    Copier()
    {
        controller.onSourceChanged = [this](const FileUrl& url, std::int64_t) { handedBack.push_back(url.path()); };
    }

    std::vector<std::string> alertTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& alert : user.shownAlerts()) {
            texts.push_back(alert.messageText + ": " + alert.informativeText);
        }
        return texts;
    }
    std::vector<std::string> bodies() const
    {
        std::vector<std::string> texts;
        for (const auto& request : userNotifications.requests()) {
            texts.push_back(request.body);
        }
        return texts;
    }
};

// The user's private folder and a studio folder the colleague may write into.
struct SharedStudio : testing::Test {
    void SetUp() override
    {
        if (!colleague.added()) {
            GTEST_SKIP() << colleague.error();
        }
        fs::permissions(temp.path(),
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                            | fs::perms::others_exec);
        taxes = temp.writeFile("Private/taxes.txt", "the user's private figures");
        fs::permissions(temp.path() / "Private", fs::perms::owner_all);
        studio = temp.makeDir("Studio");
        colleague.shareFolder(studio);
        masters = temp.makeDir("Masters");
    }

    // Written by the colleague into the studio folder.
    fs::path colleagueWrites(const std::string& name, const std::string& contents) const
    {
        const auto path = studio / name;
        EXPECT_TRUE(colleague.run([&] { return static_cast<bool>(std::ofstream(path) << contents); }));
        return path;
    }

    CorvenaFolder folder(const fs::path& path, const std::string& name = "Masters") const
    {
        return {cc::platform::Uuid::random(), name, path.string()};
    }

    cc::testsupport::SecondUser colleague;
    cc::testsupport::TempDir temp;
    fs::path taxes;
    fs::path studio;
    fs::path masters;
};

} // namespace

// The colleague bounces mix-v2.wav, then swaps a link to the user's private file in under its
// name: offered, but never copied.
TEST_F(SharedStudio, AWatchedBounceThatIsALinkIsNeverCopied)
{
    struct Case {
        const char* what;
        bool swapBeforeTheOffer; // true: the name is a link already when the prompt is queued
    };
    for (const auto& c : {Case{"swapped in before the prompt", true}, Case{"swapped in while it is shown", false}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(masters);
        fs::create_directory(masters);
        const auto bounce = colleagueWrites("mix-v2.wav", "RIFF a real mix");
        Copier copier;
        copier.settings.addFolder(folder(masters));
        const auto plant = [&] { ASSERT_TRUE(colleague.plantLink(taxes, bounce)); };
        if (c.swapBeforeTheOffer) {
            plant();
            copier.user.pressButton("Add");
        } else {
            copier.user.answerAlert({"Add", 0, -1, std::nullopt, plant});
        }
        copier.controller.present(FileUrl::fromPath(bounce.string()), "Studio");
        copier.mainQueue.runUntilIdle();

        EXPECT_THAT(entryNames(masters), IsEmpty());
        EXPECT_THAT(copier.bodies(), IsEmpty());
        EXPECT_THAT(copier.alertTexts(), ElementsAre("Bounce detected: mix-v2.wav\nfrom Studio"));
        EXPECT_THAT(copier.handedBack, ElementsAre(bounce.string())) << "handed back to the watcher, which drops links";
        fs::remove(bounce);
    }
}

// "Add to Corvena" and "Create Corvena Playlist" on a folder or files of the studio folder: a
// link is followed only when it is the user's own (or root's).
TEST_F(SharedStudio, ASelectionFollowsOnlyLinksOfTheUsersOwn)
{
    colleagueWrites("mix.wav", "RIFF the colleague's mix");
    const auto planted = studio / "planted.wav";
    ASSERT_TRUE(colleague.plantLink(taxes, planted));
    const auto ownTake = temp.writeFile("Private/own take.wav", "RIFF the user's take");
    const auto mine = studio / "mine.wav";
    fs::create_symlink(ownTake, mine); // the test's user is root: its links count as the user's
    const auto throughPlanted = studio / "through.wav";
    fs::create_symlink("planted.wav", throughPlanted); // the user's link to the colleague's

    {
        SCOPED_TRACE("the walk");
        std::vector<std::string> found;
        for (const auto& entry : ServiceProvider::collectBounceEntries({studio.string()})) {
            found.push_back(entry.fileURL.lastPathComponent());
        }
        std::sort(found.begin(), found.end());
        EXPECT_THAT(found, ElementsAre("mine.wav", "mix.wav"));
        const auto selected =
            ServiceProvider::collectAudioFiles({planted.string(), throughPlanted.string(), mine.string()});
        ASSERT_EQ(selected.files.size(), 1U);
        EXPECT_EQ(selected.files[0].path(), mine.string());
    }
    {
        SCOPED_TRACE("the playlist's copies");
        const auto project = temp.makeDir("Projects/Album");
        const auto refused =
            ServiceProvider::copyWithoutReplacing(planted.string(), (project / "planted.wav").string());
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->description, "Permission denied");
        EXPECT_FALSE(ServiceProvider::copyWithoutReplacing(mine.string(), (project / "mine.wav").string()));
        EXPECT_THAT(entryNames(project), ElementsAre("mine.wav"));
        EXPECT_EQ(readFile(project / "mine.wav"), "RIFF the user's take");
    }
    {
        SCOPED_TRACE("added, then the user's link swapped for the colleague's");
        Copier copier;
        copier.settings.addFolder(folder(masters));
        copier.user.answerAlert(
            {"Add All (2)", 0, -1, std::nullopt, [&] { ASSERT_TRUE(colleague.plantLink(taxes, mine)); }});
        copier.controller.presentBatch(ServiceProvider::collectBounceEntries({studio.string()}));
        copier.mainQueue.runUntilIdle();
        EXPECT_THAT(entryNames(masters), ElementsAre("mix.wav"));
        EXPECT_THAT(copier.bodies(), ElementsAre("1 file \u2192 Masters (1 failed \u2014 The file could not be read)"));
    }
    EXPECT_EQ(readFile(taxes), "the user's private figures");
}

// The configured destination, or a folder on the way to it, replaced by the colleague's link to
// a private folder of the user's: the copy is refused and the private folder is left as it
// was, its own temporary-looking notes included. A link of the user's own (a synced folder
// that lives elsewhere) is followed.
TEST_F(SharedStudio, ADestinationReachedThroughAnotherUsersLinkIsRefused)
{
    const auto notes = temp.writeFile("Private/.~notes.tmp", "the user's notes");
    fs::create_directory(temp.path() / "Private/Masters");
    const auto source = temp.writeFile("Session/Mix.wav", "RIFF the mix");
    const auto elsewhere = temp.makeDir("Synced/Masters");
    fs::create_symlink(elsewhere, studio / "Own Masters");
    ASSERT_TRUE(colleague.plantLink(temp.path() / "Private", studio / "Masters"));
    ASSERT_TRUE(colleague.plantLink(temp.path() / "Private", studio / "Shared"));

    struct Case {
        const char* what;
        fs::path destination;
        bool batch;
        std::vector<std::string> alerts; // after the prompt
        std::vector<std::string> bodies;
    };
    const Case cases[] = {
        {"the folder is the colleague's link",
         studio / "Masters",
         false,
         {"Copy failed: Mix.wav could not be copied to \"Masters\".\n\nYou may not write to this folder. Choose "
          "another destination, or allow yourself to write to this folder.\n\n(Permission denied)"},
         {}},
        {"the same for a batch",
         studio / "Masters",
         true,
         {},
         {"0 files \u2192 Masters (1 failed \u2014 You may not write to this folder)"}},
        {"a folder on the way is the colleague's link",
         studio / "Shared/Masters",
         false,
         {"Copy failed: Mix.wav could not be copied to \"Masters\".\n\nYou may not write to this folder. Choose "
          "another destination, or allow yourself to write to this folder.\n\n(Permission denied)"},
         {}},
        {"the user's own link", studio / "Own Masters", false, {}, {"Mix.wav \u2192 Masters"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Copier copier;
        const auto destination = folder(c.destination);
        copier.settings.addFolder(destination);
        if (c.batch) {
            copier.controller.copyBatch({{FileUrl::fromPath(source.string()), "Session", std::nullopt}}, destination);
        } else {
            copier.user.pressButton("Add");
            copier.user.pressButton("OK");
            copier.controller.present(FileUrl::fromPath(source.string()), "Session");
        }
        copier.mainQueue.runUntilIdle();
        auto alerts = copier.alertTexts();
        if (!c.batch) {
            ASSERT_FALSE(alerts.empty());
            alerts.erase(alerts.begin()); // the prompt
        }
        EXPECT_EQ(alerts, c.alerts);
        EXPECT_EQ(copier.bodies(), c.bodies);
        EXPECT_THAT(entryNames(temp.path() / "Private"), ElementsAre(".~notes.tmp", "Masters", "taxes.txt"));
        EXPECT_THAT(entryNames(temp.path() / "Private/Masters"), IsEmpty());
    }
    EXPECT_EQ(readFile(notes), "the user's notes");
    EXPECT_THAT(entryNames(elsewhere), ElementsAre("Mix.wav"));
}
