/*
 * Follows a bounce from being offered to being copied, and checks what the user, the destination
 * folder, the notifications and the observers get to see. The files are real and lie in a
 * temporary folder; the user, the application, the notifications and the queues are doubles. A
 * test scripts the answers first, then presents files, then drains the queues, because the check
 * for an existing name and the copy itself wait on the utility queue, and follow-up prompts on the
 * main queue. A prompt that has no scripted answer ends the test. One test swaps the manual queue
 * for a thread pool, to see which thread announces a copy.
 */
#include "CorvenaConnect/BounceAlertController.h"

#include "CorvenaConnect/SettingsStore.h"
#include "Doubles/FakeApplication.h"
#include "Doubles/FakeBundle.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Doubles/ManualClock.h"
#include "Doubles/ManualMainQueue.h"
#include "Doubles/ManualWorkQueue.h"
#include "Doubles/RecordingUserNotifications.h"
#include "Doubles/ScriptedUser.h"
#include "Support/TempDir.h"
#include "Platform/Portable/OwnCopies.h"
#include "Platform/Portable/ThreadPool.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using cc::BounceAlertController;
using cc::BounceEntry;
using cc::CorvenaFolder;
using cc::SettingsStore;
using cc::doubles::ScriptedUser;
using cc::platform::AlertContent;
using cc::platform::FileUrl;
using cc::platform::PopUpAccessory;
using cc::platform::UserInfo;
using cc::platform::Uuid;
using cc::testsupport::entryNames;
using cc::testsupport::readFile;
using testing::ElementsAre;
using testing::IsEmpty;
namespace fs = std::filesystem;

namespace {

// The last item of the destination list. Adding with it selected opens the folder chooser and does
// not copy to a configured folder.
const std::string newFolder = "New Folder\u2026";

// A prompt without a destination list carries another kind of accessory. It gives an empty vector
// here, so a test can compare it with an empty list of expected items.
std::vector<std::string> popUpItems(const AlertContent& alert)
{
    const auto* list = std::get_if<PopUpAccessory>(&alert.accessory);
    return list ? list->items : std::vector<std::string>{};
}

// A controller over doubles, with real files in a temporary folder. `realWorkers` runs the file
// work on a thread pool instead of the manual utility queue.
struct Harness {
    explicit Harness(bool realWorkers = false) : realWorkers_(realWorkers)
    {
        // The handler runs on the thread that posts, which is a worker when the pool is in use.
        // Hence the lock, and the thread's id kept beside the information.
        bounceAddedToken = center.addObserver(cc::platform::notifications::bounceAdded, [this](const UserInfo& info) {
            std::lock_guard lock(mutex);
            bounceAdded.push_back(info);
            bounceAddedThreads.push_back(std::this_thread::get_id());
        });
        center.addObserver(cc::platform::notifications::openPreferences,
                           [this](const UserInfo&) { ++openPreferencesPosts; });
    }

    // Built on first use, so a test can fill the settings and the bundle before the constructor
    // sees them; the icon test depends on that.
    BounceAlertController& controller()
    {
        if (!controller_) {
            if (realWorkers_) {
                pool = std::make_unique<cc::platform::ThreadPool>(2);
            }
            // The two queues are different types, so the conditional needs one side cast to the
            // common base before it can yield a reference to either.
            cc::platform::WorkQueue& utility =
                realWorkers_ ? static_cast<cc::platform::WorkQueue&>(*pool) : manualUtility;
            // The scripted user is passed twice because it answers both the alerts and the folder
            // panels. With no render inspector the prompts carry no format or level, which keeps
            // the expected texts down to the name, the origin and the waiting line.
            controller_ =
                std::make_unique<BounceAlertController>(settings, user, user, application, userNotifications, center,
                                                        utility, mainQueue, bundle, nullptr, &ownCopies);
        }
        return *controller_;
    }
    void destroyController() { controller_.reset(); }

    // Makes the directory and configures it. `relative` separates the place on disk from the shown
    // name, so two folders can share a name: "Twin" in "a" and "Twin" in "b".
    CorvenaFolder addFolder(const std::string& name, const std::string& relative = "")
    {
        const auto path = temp.makeDir("Dropbox" / fs::path(relative.empty() ? name : relative));
        CorvenaFolder folder{Uuid::random(), name, path.string()};
        settings.addFolder(folder);
        return folder;
    }
    // Stand-in contents that claim nothing of being finished (no RIFF header).
    FileUrl bounce(const std::string& name, const std::string& contents = "RIFX....WAVE")
    {
        return FileUrl::fromPath(temp.writeFile("Session/Bounced Files/" + name, contents).string());
    }
    // Sets the file and its origin and leaves the rest at its defaults. In particular, no test
    // states here which version of the file was offered.
    BounceEntry entry(const std::string& name, const std::string& contents = "RIFX....WAVE")
    {
        return {bounce(name, contents), "Bounced Files"};
    }
    // Runs queued utility and main-queue work until both are empty.
    void drain()
    {
        // One Add goes back and forth: the name check on the utility queue, the decision on the
        // main queue, then the copy on the utility queue. A single pass over both could stop
        // halfway, so this goes on until neither has run a job.
        while (manualUtility.runAll() + mainQueue.runUntilIdle() > 0) {
        }
    }
    std::vector<std::string> notificationBodies() const
    {
        std::vector<std::string> bodies;
        for (const auto& request : userNotifications.requests()) {
            bodies.push_back(request.body);
        }
        return bodies;
    }
    std::vector<std::string> alertMessages() const
    {
        std::vector<std::string> messages;
        for (const auto& alert : user.shownAlerts()) {
            messages.push_back(alert.messageText);
        }
        return messages;
    }

    cc::testsupport::TempDir temp;
    cc::doubles::InMemoryUserDefaults defaults;
    SettingsStore settings{defaults};
    ScriptedUser user;
    cc::doubles::FakeApplication application;
    cc::doubles::RecordingUserNotifications userNotifications;
    cc::platform::NotificationCenter center;
    cc::doubles::ManualWorkQueue manualUtility;
    cc::doubles::ManualClock clock;
    cc::doubles::ManualMainQueue mainQueue{clock};
    cc::doubles::FakeBundle bundle;
    cc::platform::OwnCopies ownCopies;
    // Guards the two vectors below, which the observer fills. Tests on the manual queue read them
    // without it, as their jobs run on the test's own thread.
    std::mutex mutex;
    std::vector<UserInfo> bounceAdded;
    std::vector<std::thread::id> bounceAddedThreads;
    cc::platform::NotificationCenter::Token bounceAddedToken = 0;
    int openPreferencesPosts = 0;
    // Joined before everything above goes away: a late worker still posts into it.
    std::unique_ptr<cc::platform::ThreadPool> pool;

private:
    bool realWorkers_;
    // Goes before the pool does, so a worker may still be busy when the controller is already
    // gone.
    std::unique_ptr<BounceAlertController> controller_;
};

} // namespace

// Creation

TEST(BounceAlertController, CreationPresentsBannersWithSoundAndAsksForAlertsAndSoundsOnce)
{
    Harness h;
    h.user.pressButton("Skip");
    h.controller().present(h.bounce("Mix.wav"), "Bounced Files");

    // A single element: permission was asked for once.
    EXPECT_THAT(h.userNotifications.authorizationRequests, ElementsAre(6U));
    ASSERT_TRUE(h.userNotifications.willPresent);
    EXPECT_EQ(h.userNotifications.willPresent(), 18U);
}

// The resource wins if it can be read as an image, the named image comes next, and with neither
// there is no icon. An unreadable resource must not keep the named image from being used.
TEST(BounceAlertController, AppIconComesFromTheBundleResourceThenTheNamedImage)
{
    struct Case {
        const char* what;
        bool resource;
        bool readable;
        bool named;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"readable resource", true, true, true, "/res/AppIcon.svg"},
        {"unreadable resource, named image", true, false, true, "/named/AppIcon.png"},
        {"no resource, named image", false, false, true, "/named/AppIcon.png"},
        {"neither", true, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        // The bundle has to be filled before controller() is first called, because that call
        // builds the controller on it.
        if (c.resource) {
            h.bundle.resources["AppIcon.icns"] = "/res/AppIcon.svg";
        }
        if (c.readable) {
            h.bundle.readableImages.insert("/res/AppIcon.svg");
        }
        if (c.named) {
            h.bundle.namedImages["AppIcon"] = "/named/AppIcon.png";
        }
        const auto& icon = h.controller().appIcon();
        EXPECT_EQ(icon ? std::optional(icon->filePath) : std::nullopt, c.expected);
    }
}

// Building the prompt

TEST(BounceAlertController, PromptListsTheDestinationsAndCountsWaitingFiles)
{
    struct Case {
        const char* what;
        std::vector<std::string> folders; // names; "Twin@b" makes a folder "Twin" in folder b; "Gone!" one removed
        bool projectsRoot;
        // Counts the prompted file too, so 3 gives "+ 2 more waiting" but "Add All (3)".
        int queued;
        std::string informativeText;
        std::vector<std::string> items;
        std::vector<std::string> buttons;
    };
    // The list ends with the new folder item whenever there is a folder or a projects root. With
    // neither there is no list, and the buttons lead to the preferences. Add All appears once more
    // than one file is at hand.
    const Case cases[] = {
        {"one file, one folder",
         {"Masters"},
         false,
         1,
         "Mix 3.wav\nfrom Bounced Files",
         {"Masters", newFolder},
         {"Add", "Skip", "Cancel"}},
        {"two waiting",
         {"Masters"},
         false,
         3,
         "Mix 3.wav\nfrom Bounced Files\n\n+ 2 more waiting",
         {"Masters", newFolder},
         {"Add All (3)", "Add", "Skip", "Cancel"}},
        {"no folder, no projects root",
         {},
         false,
         1,
         "Mix 3.wav\nfrom Bounced Files",
         {},
         {"Open Preferences", "Skip"}},
        {"only a projects root", {}, true, 1, "Mix 3.wav\nfrom Bounced Files", {newFolder}, {"Add", "Skip", "Cancel"}},
        {"a folder that is gone (its drive taken out) is marked, the others keep their places",
         {"Gone!", "Masters"},
         false,
         1,
         "Mix 3.wav\nfrom Bounced Files",
         {"Gone \u2014 Folder not found", "Masters", newFolder},
         {"Add", "Skip", "Cancel"}},
        {"two folders with one name",
         {"Twin@a", "Twin@b"},
         false,
         1,
         "Mix 3.wav\nfrom Bounced Files",
         {"Twin", "Twin", newFolder},
         {"Add", "Skip", "Cancel"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.bundle.namedImages["AppIcon"] = "/icons/AppIcon.png";
        for (const auto& folderSpec : c.folders) {
            if (folderSpec.ends_with('!')) {
                // Configured first and then removed from disk, so the settings still name a folder
                // that cannot be found, as with a drive that was taken out.
                fs::remove(h.addFolder(folderSpec.substr(0, folderSpec.size() - 1)).path);
                continue;
            }
            // "Twin@a" splits into the name "Twin" and the directory "a"; without an "@" the
            // directory takes the folder's name.
            const auto at = folderSpec.find('@');
            h.addFolder(folderSpec.substr(0, at), at == std::string::npos ? "" : folderSpec.substr(at + 1));
        }
        if (c.projectsRoot) {
            h.settings.setProjectsRootPath(h.temp.makeDir("Projects").string());
        }
        std::vector<BounceEntry> entries{{h.bounce("Mix 3.wav"), "Bounced Files"}};
        for (int i = 1; i < c.queued; ++i) {
            entries.push_back(h.entry("Other " + std::to_string(i) + ".wav"));
        }
        // Three answers, as many as the longest case has prompts. The shorter cases leave some
        // unused.
        h.user.pressButton("Skip");
        h.user.answerAlert({"", 0}); // later prompts: anything, they are not looked at
        h.user.answerAlert({"", 0});
        h.controller().presentBatch(entries);
        h.drain();

        ASSERT_FALSE(h.user.shownAlerts().empty());
        const AlertContent& prompt = h.user.shownAlerts().front();
        EXPECT_EQ(prompt.messageText, "Bounce detected");
        EXPECT_EQ(prompt.informativeText, c.informativeText);
        EXPECT_EQ(prompt.style, cc::platform::AlertStyle::informational);
        EXPECT_EQ(prompt.icon, cc::platform::Image{"/icons/AppIcon.png"});
        EXPECT_EQ(popUpItems(prompt), c.items);
        // Without items there must be no accessory at all, not an empty list.
        EXPECT_EQ(std::holds_alternative<std::monostate>(prompt.accessory), c.items.empty());
        EXPECT_EQ(prompt.buttons, c.buttons);
        // The application is brought forward once for each prompt, and each queued file gets a
        // prompt of its own.
        EXPECT_EQ(h.application.activations, c.queued);
    }
}

// Answers

TEST(BounceAlertController, AddCopiesIntoTheSelectedFolderAndAnnouncesIt)
{
    Harness h;
    h.addFolder("Demos");
    const auto masters = h.addFolder("Masters");
    // The third value selects an item by its index: 0 is Demos, 1 is Masters. Where other tests
    // pass -1, the preselected item stays.
    h.user.answerAlert({"Add", 0, 1});
    h.controller().present(h.bounce("Mix 3.wav", "take two"), "Bounced Files");
    // The prompt is done as soon as present() returns, although nothing is copied until the queues
    // are drained.
    EXPECT_FALSE(h.controller().isShowing());
    EXPECT_TRUE(h.controller().queue().empty());
    h.drain();

    EXPECT_EQ(readFile(fs::path(masters.path) / "Mix 3.wav"), "take two");
    // The folder holds this one name, so no temporary file of the copy stayed behind.
    EXPECT_THAT(entryNames(masters.path), ElementsAre("Mix 3.wav"));
    EXPECT_THAT(h.notificationBodies(), ElementsAre("Mix 3.wav \u2192 Masters"));
    const auto requests = h.userNotifications.requests();
    EXPECT_EQ(requests[0].title, "Added to Corvena");
    EXPECT_TRUE(requests[0].defaultSound);
    EXPECT_TRUE(Uuid::parse(requests[0].identifier).has_value());
    EXPECT_EQ(requests[0].fileToShow, (fs::path(masters.path) / "Mix 3.wav").string()) << "offered by Show in Folder";
    ASSERT_EQ(h.bounceAdded.size(), 1U);
    EXPECT_EQ(h.bounceAdded[0], (UserInfo{{"file", "Mix 3.wav"}, {"destination", "Masters"}}));
    EXPECT_EQ(h.user.shownAlerts().size(), 1U); // no replace prompt, no error
}

// A destination may lie inside a watched folder: the watcher knows the copies by the record the
// controller is given, whether copied alone, over an existing file, or in a batch.
TEST(BounceAlertController, EveryCopyIsRecordedAsTheAppsOwnAsItLanded)
{
    Harness h;
    const auto masters = h.addFolder("Masters");
    const auto single = h.bounce("Single.wav", "one");
    // Three ways lead to a copy: by folder, straight to a given destination file, and as a batch.
    // Each has to make the record, or the watcher would take the copy for a new bounce.
    h.controller().copyFile(single, masters);
    // The destination is a file path here, so the copy may land under another name than its
    // source: Other.wav becomes Replaced.wav.
    h.controller().performCopy(h.bounce("Other.wav", "over another"),
                               FileUrl::fromPath((fs::path(masters.path) / "Replaced.wav").string()), masters,
                               cc::platform::CopyMode::replaceExisting);
    h.controller().copyBatch({h.entry("First.wav", "two"), h.entry("Second.wav", "three")}, masters);
    h.drain();

    for (const char* name : {"Single.wav", "Replaced.wav", "First.wav", "Second.wav"}) {
        // The record goes by file version (device, inode, size and modification time) and not by
        // path, so it is looked up with the version of the file that landed.
        const auto copy = cc::platform::fileVersion((fs::path(masters.path) / name).string());
        ASSERT_TRUE(copy) << name;
        EXPECT_EQ(h.ownCopies.kindOf(*copy), cc::platform::OwnCopies::Kind::landed) << name;
    }
    const auto source = cc::platform::fileVersion(single.path());
    ASSERT_TRUE(source);
    EXPECT_EQ(h.ownCopies.kindOf(*source), cc::platform::OwnCopies::Kind::none) << "a source is no copy of ours";
}

// Three files and three answers: the first two prompts drop their file, and the third copies. What
// is dropped must neither be copied nor counted again.
TEST(BounceAlertController, SkipDropsOnlyTheCurrentFileAndTheNextPromptCountsAgain)
{
    Harness h;
    const auto masters = h.addFolder("Masters");
    h.user.pressButton("Skip");
    h.user.pressButton("Skip");
    h.user.pressButton("Add");
    h.controller().presentBatch({h.entry("A.wav"), h.entry("B.wav"), h.entry("C.wav")});
    h.drain();

    const auto& shown = h.user.shownAlerts();
    ASSERT_EQ(shown.size(), 3U);
    // Once A.wav is skipped two files are left: B.wav on show and one waiting, so Add All counts
    // 2. C.wav is then alone and its first button is a plain Add.
    EXPECT_EQ(shown[1].informativeText, "B.wav\nfrom Bounced Files\n\n+ 1 more waiting");
    EXPECT_EQ(shown[1].buttons.front(), "Add All (2)");
    EXPECT_EQ(shown[2].informativeText, "C.wav\nfrom Bounced Files");
    EXPECT_EQ(shown[2].buttons.front(), "Add");
    EXPECT_THAT(entryNames(masters.path), ElementsAre("C.wav"));
}

// Unlike Skip, Cancel also empties the queue behind the prompt. It does not stop the controller,
// so a file presented afterwards is prompted as usual.
TEST(BounceAlertController, CancelDiscardsEverythingWaitingUntilTheNextBounce)
{
    Harness h;
    const auto masters = h.addFolder("Masters");
    h.user.pressButton("Cancel");
    h.controller().presentBatch({h.entry("A.wav"), h.entry("B.wav"), h.entry("C.wav")});
    h.drain();
    // One prompt for three files: the two that waited went without being asked about.
    EXPECT_EQ(h.user.shownAlerts().size(), 1U);
    EXPECT_TRUE(h.controller().queue().empty());
    EXPECT_THAT(entryNames(masters.path), IsEmpty());

    h.user.pressButton("Add");
    h.controller().present(h.bounce("D.wav"), "Bounced Files");
    h.drain();
    EXPECT_EQ(h.user.shownAlerts().size(), 2U);
    EXPECT_THAT(entryNames(masters.path), ElementsAre("D.wav"));
}

TEST(BounceAlertController, ABounceArrivingWhileThePromptIsOpenWaitsAndAddAllTakesIt)
{
    Harness h;
    const auto masters = h.addFolder("Masters");
    const auto late = h.bounce("D.wav");
    // The title still says 3, since buttons stay as they were when the prompt opened, but the
    // answer takes the queue as it is by then: A.wav on show plus three waiting makes 4 files.
    h.user.answerAlert({"Add All (3)", 0, -1, std::nullopt, [&] {
                            h.controller().present(late, "Bounced Files");
                            EXPECT_TRUE(h.controller().isShowing());
                            // B, C and D: the file on show has already left the queue.
                            EXPECT_EQ(h.controller().queue().size(), 3U);
                        }});
    h.controller().presentBatch({h.entry("A.wav"), h.entry("B.wav"), h.entry("C.wav")});
    EXPECT_TRUE(h.controller().queue().empty());
    h.drain();

    EXPECT_EQ(h.user.shownAlerts().size(), 1U);
    // The late file raises the waiting line from 2 to 3 in the open prompt and does not open a
    // second one.
    EXPECT_THAT(h.user.informativeTextUpdates(), ElementsAre("A.wav\nfrom Bounced Files\n\n+ 3 more waiting"));
    EXPECT_THAT(entryNames(masters.path), ElementsAre("A.wav", "B.wav", "C.wav", "D.wav"));
    EXPECT_THAT(h.notificationBodies(), ElementsAre("4 files \u2192 Masters"));
    // A batch is posted once, with a count where a single copy has the file's name.
    EXPECT_THAT(h.bounceAdded, ElementsAre(UserInfo{{"destination", "Masters"}, {"count", std::int64_t{4}}}));
}

// Files arriving during a prompt change its waiting line but not its buttons, whether or not it
// has a destination list.
TEST(BounceAlertController, TheWaitingLineFollowsTheQueueWhileAPromptIsOpenAndTheButtonsStay)
{
    struct Case {
        const char* name;
        bool withFolder;
        std::vector<std::string> buttons;
    };
    const std::vector<Case> cases{
        {"destination list", true, {"Add", "Skip", "Cancel"}},
        {"no destination", false, {"Open Preferences", "Skip"}},
    };
    for (const auto& c : cases) {
        Harness h;
        if (c.withFolder) {
            h.addFolder("Masters");
        }
        // Two arrivals, three files: present() adds one, then the batch adds two in one go. That
        // makes two updates, to 1 and then to 3.
        h.user.answerAlert({"Skip", 0, -1, std::nullopt, [&] {
                                h.controller().present(h.bounce("B.wav"), "Bounced Files");
                                h.controller().presentBatch({h.entry("C.wav"), h.entry("D.wav")});
                            }});
        h.user.answerAlert({"Skip"});
        h.user.answerAlert({"Skip"});
        h.user.answerAlert({"Skip"});
        h.controller().present(h.bounce("A.wav"), "Bounced Files");
        h.drain();
        ASSERT_EQ(h.user.shownAlerts().size(), 4U) << c.name;
        EXPECT_EQ(h.user.shownAlerts()[0].buttons, c.buttons) << c.name;
        EXPECT_THAT(h.user.informativeTextUpdates(),
                    ElementsAre("A.wav\nfrom Bounced Files\n\n+ 1 more waiting",
                                "A.wav\nfrom Bounced Files\n\n+ 3 more waiting"))
            << c.name;
        // B.wav is on show by now, which leaves C.wav and D.wav waiting.
        EXPECT_EQ(h.user.shownAlerts()[1].informativeText, "B.wav\nfrom Bounced Files\n\n+ 2 more waiting") << c.name;
    }
}

// Cancelling the chooser gives up the file on show even though the answer was Add All. The files
// behind it stay queued and are prompted next.
TEST(BounceAlertController, NewFolderChooserCancelledWithAddAllCopiesNothingAndPromptsTheNextAtOnce)
{
    Harness h;
    const auto masters = h.addFolder("Masters");
    const auto root = h.temp.makeDir("Projects");
    h.settings.setProjectsRootPath(root.string());
    // With one folder configured, index 1 is the new folder item.
    h.user.answerAlert({"Add All (3)", 0, 1});
    h.user.cancelPanel();
    h.user.pressButton("Cancel");
    h.controller().presentBatch({h.entry("A.wav"), h.entry("B.wav"), h.entry("C.wav")});
    h.drain();

    ASSERT_EQ(h.user.shownPanels().size(), 1U);
    const auto& panel = h.user.shownPanels()[0];
    EXPECT_FALSE(panel.canChooseFiles);
    EXPECT_TRUE(panel.canChooseDirectories);
    EXPECT_TRUE(panel.canCreateDirectories);
    EXPECT_EQ(panel.prompt, "Use This Folder");
    EXPECT_EQ(panel.title, "Choose Project Folder") << "a title, not the sentence of its message";
    EXPECT_EQ(panel.message, "Choose or create a folder for this Corvena project.");
    // The chooser starts in the projects root from the settings.
    EXPECT_EQ(panel.directoryURL, FileUrl::fromPath(root.string()));
    EXPECT_EQ(h.application.activations, 3); // prompt, chooser, next prompt

    ASSERT_EQ(h.user.shownAlerts().size(), 2U);
    // B.wav comes next with one file waiting, so A.wav was dropped and not put back in the queue.
    EXPECT_EQ(h.user.shownAlerts()[1].informativeText, "B.wav\nfrom Bounced Files\n\n+ 1 more waiting");
    EXPECT_THAT(entryNames(masters.path), IsEmpty());
    EXPECT_THAT(h.notificationBodies(), IsEmpty());
    EXPECT_EQ(h.settings.corvenaFolders().size(), 1U);
}

// Choosing a folder for a copy also adds it to the settings. Choosing one whose path is there
// already copies into it and leaves the settings as they are.
TEST(BounceAlertController, NewFolderIsSavedUnlessItsPathIsConfiguredAlready)
{
    for (const bool configured : {false, true}) {
        SCOPED_TRACE(configured ? "already configured" : "new");
        Harness h;
        const auto masters = h.addFolder("Masters");
        const auto chosen = configured ? fs::path(masters.path) : h.temp.makeDir("Projects/Album");
        // A baseline is needed because adding the first folder has already written to the
        // defaults.
        const int writesBefore = h.defaults.writeCount(SettingsStore::key);
        h.user.answerAlert({"Add", 0, 1});
        h.user.choosePanel({FileUrl::fromPath(chosen.string())});
        h.controller().present(h.bounce("Mix.wav"), "Bounced Files");
        h.drain();

        EXPECT_THAT(entryNames(chosen), ElementsAre("Mix.wav"));
        const auto& folders = h.settings.corvenaFolders();
        if (configured) {
            // An unchanged count shows that the settings were not even written again with the same
            // contents.
            EXPECT_EQ(h.defaults.writeCount(SettingsStore::key), writesBefore);
            EXPECT_EQ(folders, std::vector<CorvenaFolder>{masters});
        } else {
            ASSERT_EQ(folders.size(), 2U);
            // The new entry is named after the last part of its path: Projects/Album becomes
            // "Album".
            EXPECT_EQ(folders[1].name, "Album");
            EXPECT_EQ(folders[1].path, chosen.string());
            EXPECT_NE(folders[1].id, masters.id);
        }
        EXPECT_THAT(h.notificationBodies(), ElementsAre("Mix.wav \u2192 " + chosen.filename().string()));
    }
}

TEST(BounceAlertController, OnlyAProjectsRootAddOpensTheChooserThereAndAnOkWithoutAFolderDropsTheFile)
{
    Harness h;
    const auto root = h.temp.makeDir("Projects");
    h.settings.setProjectsRootPath(root.string());
    const auto album = h.temp.makeDir("Projects/Album");
    // "Add" with the preselected (only) item "New Folder…": the chooser, in the projects root.
    h.user.pressButton("Add");
    h.user.choosePanel({FileUrl::fromPath(album.string())});
    // The next file: the chooser confirmed without a folder drops it, the queue goes on.
    h.user.answerAlert({"Add", 0, 1});
    // Confirmed, but with no folder in the result, which is a different answer from a cancelled
    // panel.
    h.user.answerPanel({{}, {}, true});
    h.user.pressButton("Skip");
    h.controller().presentBatch({h.entry("A.wav"), h.entry("B.wav"), h.entry("C.wav")});
    h.drain();

    ASSERT_EQ(h.user.shownPanels().size(), 2U);
    EXPECT_EQ(h.user.shownPanels()[0].directoryURL, FileUrl::fromPath(root.string()));
    EXPECT_THAT(entryNames(album), ElementsAre("A.wav"));
    // Only Album was added; the confirmation without a folder left no entry behind.
    ASSERT_EQ(h.settings.corvenaFolders().size(), 1U);
    EXPECT_EQ(h.settings.corvenaFolders()[0].path, album.string());
    EXPECT_EQ(h.user.shownAlerts().size(), 3U) << "B.wav dropped, C.wav prompted";
    EXPECT_THAT(h.notificationBodies(), ElementsAre("A.wav \u2192 Album"));
}

// The names are equal, so the answer has to be resolved by its place in the list. Looking the name
// up would find the first folder and copy to the wrong path.
TEST(BounceAlertController, SecondOfTwoSameNamedFoldersCopiesIntoItsOwnPath)
{
    Harness h;
    const auto first = h.addFolder("Twin", "a");
    const auto second = h.addFolder("Twin", "b");
    h.user.answerAlert({"Add", 0, 1});
    h.controller().present(h.bounce("Mix.wav"), "Bounced Files");
    h.drain();
    EXPECT_THAT(entryNames(first.path), IsEmpty());
    EXPECT_THAT(entryNames(second.path), ElementsAre("Mix.wav"));
}

// Opening the preferences counts as an answer to the prompt: the file is dropped and the next one
// is prompted, without waiting for a folder to be configured.
TEST(BounceAlertController, NoDestinationPromptOpensPreferencesOrSkipsAndGoesOn)
{
    Harness h;
    h.user.pressButton("Open Preferences");
    h.user.pressButton("Skip");
    h.controller().presentBatch({h.entry("A.wav"), h.entry("B.wav")});
    h.drain();
    EXPECT_EQ(h.openPreferencesPosts, 1);
    EXPECT_EQ(h.user.shownAlerts().size(), 2U);
    EXPECT_TRUE(h.controller().queue().empty());
    EXPECT_FALSE(h.controller().isShowing());
    EXPECT_THAT(h.user.shownPanels(), IsEmpty());
}

TEST(BounceAlertController, AnAnswerOutsideTheButtonsCountsAsSkip)
{
    Harness h;
    const auto masters = h.addFolder("Masters");
    // With an empty title the number is the raw answer. This one and the next match no button, and
    // must drop their file without copying it or stopping the queue.
    h.user.answerAlert({"", 999});
    h.user.answerAlert({"", 1004});
    h.user.pressButton("Add");
    h.controller().presentBatch({h.entry("A.wav"), h.entry("B.wav"), h.entry("C.wav")});
    h.drain();
    EXPECT_EQ(h.user.shownAlerts().size(), 3U);
    EXPECT_THAT(entryNames(masters.path), ElementsAre("C.wav"));
}

// The queue does not look for duplicates: two entries with one path are two questions.
TEST(BounceAlertController, TheSameFileQueuedTwiceIsPromptedTwice)
{
    Harness h;
    h.addFolder("Masters");
    const auto file = h.bounce("Mix.wav");
    h.user.pressButton("Skip");
    h.user.pressButton("Skip");
    h.controller().presentBatch({{file, "Bounced Files"}, {file, "Bounced Files"}});
    h.drain();
    EXPECT_EQ(h.user.shownAlerts().size(), 2U);
}

TEST(BounceAlertController, EachPromptOpensInATurnOfItsOwnHoweverLongTheRun)
{
    // Answered one after the other, prompts must not nest: the next opens from the main queue,
    // once the one before has returned, so all of them open at the same depth of the stack.
    Harness h;
    h.addFolder("Masters");
    constexpr int prompts = 300;
    std::vector<BounceEntry> entries;
    std::vector<std::uintptr_t> frames;
    for (int i = 0; i < prompts; ++i) {
        entries.push_back(h.entry("Take " + std::to_string(i) + ".wav"));
        // Each callback notes the address of its own stack frame. Equal addresses mean equally
        // deep calls, whereas nested prompts would each lie deeper than the one before.
        h.user.answerAlert({"Skip", 0, -1, std::nullopt, [&frames] {
                                frames.push_back(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
                            }});
    }
    h.controller().presentBatch(entries);
    EXPECT_EQ(h.user.shownAlerts().size(), 1U) << "the second prompt opened inside the first one's answer";
    h.drain();

    ASSERT_EQ(frames.size(), static_cast<std::size_t>(prompts));
    // The first prompt is left out because it opens within presentBatch, at another depth than
    // those opened by the main queue. The other 299 must share a single address.
    EXPECT_EQ(std::set<std::uintptr_t>(frames.begin() + 1, frames.end()).size(), 1U)
        << "the prompts after the first opened at " << std::set<std::uintptr_t>(frames.begin() + 1, frames.end()).size()
        << " depths of the stack";
    EXPECT_FALSE(h.controller().isShowing());
}

TEST(BounceAlertController, TheScriptedUsersFirstUnexpectedPromptEndsTheTest)
{
    // Answered on, a fault that prompts again and again would run until the test's time runs
    // out: the double fails the test once and ends it.
    Harness h;
    h.addFolder("Masters");
    h.user.pressButton("Skip");
    testing::TestPartResultArray failures;
    bool ended = false;
    {
        // Catches the failure that the double reports, so that it can be checked and does not
        // count against this test. The block ends the catching before the expectations below,
        // which must count.
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        try {
            h.controller().presentBatch({h.entry("A.wav"), h.entry("B.wav"), h.entry("C.wav"), h.entry("D.wav")});
            h.drain();
        } catch (const ScriptedUser::UnexpectedPrompt& prompt) {
            // The message has to name B.wav: A.wav had its answer, so the second prompt is the
            // first one without.
            ended = std::string(prompt.what()).find("B.wav") != std::string::npos;
        }
    }
    EXPECT_TRUE(ended) << "the second prompt did not end the test";
    // One failure although C.wav and D.wav were still waiting, because the exception ended the
    // run.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_THAT(failures.GetTestPartResult(0).message(), testing::HasSubstr("unexpected alert \"Bounce detected\""));
    // The unanswered prompt is recorded as shown too, hence 2.
    EXPECT_EQ(h.user.shownAlerts().size(), 2U);
}

TEST(BounceAlertController, StoppedItShowsNothingMoreActsOnNoAnswerAndDropsWhatWaits)
{
    // As when the application quits with a prompt open: the open one closes, and whatever its
    // answer, nothing is copied and nothing more is shown.
    Harness h;
    const auto masters = h.addFolder("Masters");
    // stop() comes while the prompt is open and the answer only after it, so Add All must find the
    // controller stopped and copy none of the four files.
    h.user.answerAlert({"Add All (4)", 0, -1, std::nullopt, [&] { h.controller().stop(); }});
    h.controller().presentBatch({h.entry("A.wav"), h.entry("B.wav"), h.entry("C.wav"), h.entry("D.wav")});
    h.drain();
    // Files presented after the stop are dropped as well: they neither prompt nor stay in the
    // queue.
    h.controller().present(h.bounce("E.wav"), "Bounced Files");
    h.controller().presentBatch({h.entry("F.wav")});
    h.drain();

    EXPECT_EQ(h.user.shownAlerts().size(), 1U);
    EXPECT_TRUE(h.controller().queue().empty());
    EXPECT_FALSE(h.controller().isShowing());
    EXPECT_THAT(entryNames(masters.path), IsEmpty());
    EXPECT_THAT(h.notificationBodies(), IsEmpty());
}

// Single copies

TEST(BounceAlertController, ExistingNameAsksBeforeReplacing)
{
    for (const std::string answer : {"Replace", "Cancel"}) {
        SCOPED_TRACE(answer);
        Harness h;
        h.bundle.namedImages["AppIcon"] = "/icons/AppIcon.png";
        const auto masters = h.addFolder("Masters");
        // A file of the same name in the destination is what brings up the second question.
        h.temp.writeFile(fs::path(masters.path) / "Mix.wav", "old take");
        // The first answer goes to the bounce prompt, the second to the question about replacing.
        h.user.pressButton("Add");
        h.user.pressButton(answer);
        h.controller().present(h.bounce("Mix.wav", "new take"), "Bounced Files");
        h.drain();

        ASSERT_EQ(h.user.shownAlerts().size(), 2U);
        const auto& prompt = h.user.shownAlerts()[1];
        EXPECT_EQ(prompt.messageText, "Replace existing file?");
        EXPECT_EQ(prompt.informativeText, "Mix.wav already exists in \"Masters\".");
        EXPECT_EQ(prompt.style, cc::platform::AlertStyle::warning);
        EXPECT_EQ(prompt.icon, cc::platform::Image{"/icons/AppIcon.png"});
        EXPECT_THAT(prompt.buttons, ElementsAre("Replace", "Cancel"));
        EXPECT_EQ(h.application.activations, 1); // the replace prompt does not activate
        EXPECT_THAT(entryNames(masters.path), ElementsAre("Mix.wav"));
        if (answer == "Replace") {
            EXPECT_EQ(readFile(fs::path(masters.path) / "Mix.wav"), "new take");
            EXPECT_THAT(h.notificationBodies(), ElementsAre("Mix.wav \u2192 Masters"));
            EXPECT_EQ(h.bounceAdded.size(), 1U);
        } else {
            EXPECT_EQ(readFile(fs::path(masters.path) / "Mix.wav"), "old take");
            EXPECT_THAT(h.notificationBodies(), IsEmpty());
            EXPECT_THAT(h.bounceAdded, IsEmpty());
        }
        // The source keeps its contents whichever way the question was answered.
        EXPECT_EQ(readFile(h.temp.path() / "Session/Bounced Files/Mix.wav"), "new take");
    }
}

// The configured folder is the one the bounce lies in, so source and destination are the same
// file. Clearing the destination before reading the source would lose the only take.
TEST(BounceAlertController, ReplacingAFileWithItselfKeepsIt)
{
    Harness h;
    const auto source = h.bounce("Mix.wav", "the only take");
    CorvenaFolder session{Uuid::random(), "Bounced Files", source.deletingLastPathComponent().path()};
    h.settings.addFolder(session);
    h.user.pressButton("Add");
    h.user.pressButton("Replace");
    h.controller().present(source, "Bounced Files");
    h.drain();
    EXPECT_EQ(readFile(source.path()), "the only take");
    // No third message: the copy onto itself is not reported as failed.
    EXPECT_THAT(h.alertMessages(), ElementsAre("Bounce detected", "Replace existing file?"));
}

TEST(BounceAlertController, CopyFailuresNameTheFileTheFolderAndWhatToDoAndAnnounceNothing)
{
    struct Case {
        const char* what;
        // The folder and the source are made by functions because their paths exist only once the
        // case has its own harness.
        std::function<CorvenaFolder(Harness&)> folder;
        std::function<FileUrl(Harness&)> source;
        std::string description;
    };
    // A missing folder and a missing source give the same system text, "No such file or
    // directory". The sentence before it must therefore tell which of the two is gone and what to
    // do about it.
    const Case cases[] = {
        {"destination folder deleted",
         [](Harness& h) {
             auto folder = h.addFolder("Masters");
             fs::remove(folder.path);
             return folder;
         },
         [](Harness& h) { return h.bounce("Mix.wav"); },
         "Mix.wav could not be copied to \"Masters\".\n\nThe folder was not found. Connect its drive if it is on one, "
         "or choose the folder again in Preferences.\n\n(No such file or directory)"},
        {"destination is a file",
         [](Harness& h) {
             const auto file = h.temp.writeFile("Dropbox/Masters", "not a folder");
             // Configured by hand, because the harness's addFolder would make a directory at this
             // path.
             CorvenaFolder folder{Uuid::random(), "Masters", file.string()};
             h.settings.addFolder(folder);
             return folder;
         },
         [](Harness& h) { return h.bounce("Mix.wav"); },
         "Mix.wav could not be copied to \"Masters\".\n\nThe folder was not found. Connect its drive if it is on one, "
         "or choose the folder again in Preferences.\n\n(Not a directory)"},
        {"source vanished", [](Harness& h) { return h.addFolder("Masters"); },
         [](Harness& h) {
             auto file = h.bounce("Mix.wav");
             fs::remove(file.path());
             return file;
         },
         "Mix.wav could not be copied to \"Masters\".\n\nThe file is no longer there. Export it again, then add "
         "it.\n\n(No such file or directory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        const auto folder = c.folder(h);
        const auto source = c.source(h);
        h.user.pressButton("Add");
        h.user.pressButton("OK");
        h.controller().present(source, "Bounced Files");
        h.drain();

        ASSERT_EQ(h.user.shownAlerts().size(), 2U);
        const auto& alert = h.user.shownAlerts()[1];
        EXPECT_EQ(alert.messageText, "Copy failed");
        EXPECT_EQ(alert.informativeText, c.description);
        EXPECT_EQ(alert.style, std::nullopt);
        EXPECT_EQ(alert.icon, std::nullopt);
        // The alert names no buttons of its own; the scripted "OK" still answers it.
        EXPECT_THAT(alert.buttons, IsEmpty());
        EXPECT_EQ(h.application.activations, 1);
        EXPECT_THAT(h.notificationBodies(), IsEmpty());
        EXPECT_THAT(h.bounceAdded, IsEmpty());
        // Two of the cases have no directory to look into. In the third it must be empty, without
        // a half-made copy.
        if (fs::is_directory(folder.path)) {
            EXPECT_THAT(entryNames(folder.path), IsEmpty());
        }
    }
}

TEST(BounceAlertController, AFileThatAppearsAfterTheCheckIsNotOverwritten)
{
    Harness h;
    const auto masters = h.addFolder("Masters");
    h.user.pressButton("Add");
    h.user.pressButton("OK");
    h.controller().present(h.bounce("Mix.wav", "new"), "Bounced Files");
    // Runs one job and stops, which leaves the copy still to come. The file written next then
    // falls between the check and the copy.
    ASSERT_TRUE(h.manualUtility.runJob()); // the existence check finds nothing
    h.temp.writeFile(fs::path(masters.path) / "Mix.wav", "someone else's");
    h.drain();

    // The check had passed, so it is the copy itself that must refuse to overwrite. It reports
    // this as a failure and does not ask again.
    EXPECT_EQ(readFile(fs::path(masters.path) / "Mix.wav"), "someone else's");
    EXPECT_THAT(entryNames(masters.path), ElementsAre("Mix.wav"));
    EXPECT_THAT(h.alertMessages(), ElementsAre("Bounce detected", "Copy failed"));
    EXPECT_EQ(h.user.shownAlerts()[1].informativeText,
              "Mix.wav could not be copied to \"Masters\".\n\nA file of this name was put in the folder while this one "
              "was copied. Add the file again to choose whether to replace it.\n\n(File exists)");
}

TEST(BounceAlertController, NothingIsShownForACopyThatEndsAfterTheControllerWentAway)
{
    Harness h;
    const auto folder = h.addFolder("Masters");
    // With the folder gone the copy is bound to fail and wants to show an alert, which is what has
    // to be overtaken by the controller's end.
    fs::remove(folder.path);
    h.user.pressButton("Add");
    h.controller().present(h.bounce("Mix.wav"), "Bounced Files");
    // Step by step: the name check runs here, its result is taken up on the main queue, and the
    // copy then runs and fails.
    h.manualUtility.runAll();
    h.mainQueue.runUntilIdle();
    h.manualUtility.runAll(); // the failed copy queues its alert
    h.destroyController();
    // More than 0 proves that the alert's job was still queued and did run after the controller
    // was destroyed, so the test does not pass for want of a job.
    EXPECT_GT(h.mainQueue.runUntilIdle(), 0);
    EXPECT_EQ(h.user.shownAlerts().size(), 1U);
}

// What the user agreed to is the version that was offered. If the file differs by the time of the
// copy, nothing is copied or shown, and the handler gets the file back to decide when it is
// finished.
TEST(BounceAlertController, ASourceThatChangedAfterItWasOfferedIsNotCopiedButHandedBack)
{
    using Change = std::function<void(const fs::path&)>;
    struct Case {
        const char* what;
        Change change;
        bool whilePromptOpen; // else after the answer, before the copy runs
    };
    // Changes the size, from 12 bytes to 16.
    const Change appended = [](const fs::path& file) { std::ofstream(file, std::ios::app) << "more"; };
    // Writes the same four bytes over themselves, so size and contents stay equal and only the
    // time tells. It is moved on by two seconds so that the result does not hang on how finely the
    // file system keeps time.
    const Change rewritten = [](const fs::path& file) {
        std::ofstream(file, std::ios::in | std::ios::out) << "RIFX";
        fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
    };
    // Same size but another file under the old name: the rename puts a new inode in its place.
    const Change replaced = [](const fs::path& file) {
        std::ofstream(file.string() + ".new") << "RIFX....WAVF";
        fs::rename(file.string() + ".new", file);
    };
    const Case cases[] = {
        {"appended while the prompt is open", appended, true},
        {"rewritten in place while the prompt is open", rewritten, true},
        {"replaced after the answer", replaced, false},
        {"appended after the answer", appended, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        const auto masters = h.addFolder("Masters");
        std::vector<std::pair<std::string, std::int64_t>> handedBack;
        // Set before the file is presented, since without a handler a changed source is prompted
        // again.
        h.controller().onSourceChanged = [&](const FileUrl& url, std::int64_t size) {
            handedBack.emplace_back(url.path(), size);
        };
        const auto source = h.bounce("Mix.wav");
        ScriptedUser::AlertAnswer add{"Add"};
        if (c.whilePromptOpen) {
            add.whileOpen = [&] { c.change(source.path()); };
        }
        h.user.answerAlert(add);
        h.controller().present(source, "Bounced Files");
        if (!c.whilePromptOpen) {
            // The answer is in but the utility queue has not run yet, so the change falls between
            // the answer and the copy.
            c.change(source.path());
        }
        h.drain();

        EXPECT_THAT(entryNames(masters.path), IsEmpty());
        EXPECT_THAT(h.alertMessages(), ElementsAre("Bounce detected")) << "nothing extra is shown";
        EXPECT_THAT(h.notificationBodies(), IsEmpty());
        EXPECT_THAT(h.bounceAdded, IsEmpty());
        // 12 is the size at the time of the offer, the length of "RIFX....WAVE". It is also
        // expected after the append, when the file on disk has 16 bytes.
        EXPECT_THAT(handedBack, ElementsAre(std::pair<std::string, std::int64_t>{source.path(), 12}));
    }
}

// The second prompt offers the file as it is by then, so the copy holds "first pass" and not the
// "first" of the first offer.
TEST(BounceAlertController, WithoutAHandlerAChangedSourceIsPromptedAgain)
{
    Harness h;
    const auto masters = h.addFolder("Masters");
    const auto source = h.bounce("Mix.wav", "first");
    h.user.answerAlert({"Add", 0, -1, std::nullopt, [&] { std::ofstream(source.path(), std::ios::app) << " pass"; }});
    h.user.pressButton("Add");
    h.controller().present(source, "Bounced Files");
    h.drain();
    EXPECT_THAT(h.alertMessages(), ElementsAre("Bounce detected", "Bounce detected"));
    EXPECT_EQ(readFile(fs::path(masters.path) / "Mix.wav"), "first pass");
    EXPECT_THAT(h.notificationBodies(), ElementsAre("Mix.wav \u2192 Masters"));
}

// Cleaning up is part of a copy, and single copies and batches must both do it. The leftovers
// belong to Old.wav while Mix.wav is copied, so they are not found by the name being copied.
TEST(BounceAlertController, ACopyRemovesTemporaryFilesThatKilledCopiesLeftBehind)
{
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "batch" : "single");
        Harness h;
        const auto masters = h.addFolder("Masters");
        // What killed copies leave: their temporary names, with the mark a copy gives them.
        for (const int attempt : {0, 1}) {
            const auto leftover = h.temp.writeFile(
                fs::path(masters.path) / cc::platform::temporaryCopyName("Old.wav", attempt), "half a take");
            // The mark is put on through an open descriptor; the descriptor closes at the end of
            // each round, before any copy runs.
            const cc::platform::UniqueFd fd(::open(leftover.c_str(), O_RDONLY | O_CLOEXEC));
            cc::platform::markTemporaryCopy(fd.get());
        }
        if (batch) {
            h.controller().copyBatch({h.entry("Mix.wav")}, masters);
        } else {
            h.user.pressButton("Add");
            h.controller().present(h.bounce("Mix.wav"), "Bounced Files");
        }
        h.drain();
        EXPECT_THAT(entryNames(masters.path), ElementsAre("Mix.wav"));
    }
}

// Batches

TEST(BounceAlertController, BatchSkipsExistingNamesAndCountsFailuresApart)
{
    struct Case {
        const char* what;
        std::vector<std::string> existing; // names already in the destination
        std::vector<std::string> files; // names in the batch; "-" prefix: source removed before copying
        std::string body;
        std::vector<std::string> afterwards;
        // The count that observers get: files that landed, without the skipped and the failed
        // ones.
        std::int64_t copied;
    };
    // Quotes, a non-ASCII letter and a line break in one name: it must reach the folder unchanged.
    const std::string odd = "it's a \"mix\" \u00fc\n2.wav";
    // A batch asks nothing: names already there are skipped and kept, failures are counted apart,
    // and the body gives the reason of the first failure. A part whose count is 0 is left out.
    const Case cases[] = {
        {"one new", {}, {"A.wav"}, "1 file \u2192 Masters", {"A.wav"}, 1},
        {"two existing, one new",
         {"A.wav", "C.wav"},
         {"A.wav", "B.wav", "C.wav"},
         "1 file \u2192 Masters (2 skipped \u2014 already existed)",
         {"A.wav", "B.wav", "C.wav"},
         1},
        {"everything exists",
         {"A.wav"},
         {"A.wav"},
         "0 files \u2192 Masters (1 skipped \u2014 already existed)",
         {"A.wav"},
         0},
        {"source vanished, odd names: a failure, not something that existed",
         {},
         {"-Gone.wav", "with space.wav", odd},
         "2 files \u2192 Masters (1 failed \u2014 The file is no longer there)",
         {odd, "with space.wav"},
         2},
        {"existing and failed counted apart, the first failure named",
         {"A.wav"},
         {"A.wav", "-Gone.wav", "B.wav", "-Lost.wav"},
         "1 file \u2192 Masters (1 skipped \u2014 already existed) (2 failed \u2014 The file is no longer there)",
         {"A.wav", "B.wav"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        const auto masters = h.addFolder("Masters");
        for (const auto& name : c.existing) {
            h.temp.writeFile(fs::path(masters.path) / name, "old");
        }
        std::vector<BounceEntry> batch;
        for (const auto& fileName : c.files) {
            // "-Gone.wav" is queued as Gone.wav and its file then removed, so the batch meets a
            // source that has vanished.
            const bool gone = fileName.starts_with('-');
            batch.push_back(h.entry(gone ? fileName.substr(1) : fileName, "new"));
            if (gone) {
                fs::remove(batch.back().fileURL.path());
            }
        }
        h.controller().copyBatch(batch, masters);
        EXPECT_THAT(h.notificationBodies(), IsEmpty()); // nothing before the utility queue runs
        h.drain();

        EXPECT_THAT(h.notificationBodies(), ElementsAre(c.body));
        EXPECT_TRUE(h.userNotifications.requests()[0].fileToShow.empty()) << "a batch names no one file";
        EXPECT_EQ(h.userNotifications.requests()[0].folderToShow, masters.path) << "its folder, for Show in Folder";
        // Posted even if nothing was copied: the case in which everything exists expects a count
        // of 0.
        EXPECT_THAT(h.bounceAdded, ElementsAre(UserInfo{{"destination", "Masters"}, {"count", c.copied}}));
        EXPECT_EQ(entryNames(masters.path), c.afterwards);
        for (const auto& name : c.existing) {
            EXPECT_EQ(readFile(fs::path(masters.path) / name), "old");
        }
        // Neither an existing name nor a failed copy brings up an alert, unlike with a single
        // file.
        EXPECT_THAT(h.user.shownAlerts(), IsEmpty());
    }
}

// B.wav changes while the prompt is open. It goes to the handler, and the notification mentions it
// neither as skipped nor as failed, since it will be offered again.
TEST(BounceAlertController, BatchHandsBackChangedSourcesWithoutCountingThem)
{
    Harness h;
    const auto masters = h.addFolder("Masters");
    std::vector<std::string> handedBack;
    h.controller().onSourceChanged = [&](const FileUrl& url, std::int64_t) { handedBack.push_back(url.path()); };
    const auto a = h.entry("A.wav", "a");
    const auto b = h.entry("B.wav", "b");
    const auto c = h.entry("C.wav", "c");
    h.user.answerAlert(
        {"Add All (3)", 0, -1, std::nullopt, [&] { std::ofstream(b.fileURL.path(), std::ios::app) << " and more"; }});
    h.controller().presentBatch({a, b, c});
    h.drain();
    EXPECT_THAT(entryNames(masters.path), ElementsAre("A.wav", "C.wav"));
    EXPECT_THAT(h.notificationBodies(), ElementsAre("2 files \u2192 Masters"));
    EXPECT_THAT(handedBack, ElementsAre(b.fileURL.path()));
}

// The second entry finds the copy that the first one made and is counted as already there, so the
// name check must come as each file's turn comes and not once before the batch.
TEST(BounceAlertController, BatchWithTheSameFileTwiceCopiesItOnce)
{
    Harness h;
    const auto masters = h.addFolder("Masters");
    const auto entry = h.entry("Mix.wav", "take");
    h.controller().copyBatch({entry, entry}, masters);
    h.drain();
    EXPECT_THAT(h.notificationBodies(), ElementsAre("1 file \u2192 Masters (1 skipped \u2014 already existed)"));
    EXPECT_EQ(readFile(fs::path(masters.path) / "Mix.wav"), "take");
}

TEST(BounceAlertController, BatchNotificationBodies)
{
    // The arguments are the copied and skipped counts and the folder, then optionally the failed
    // count and its reason. One file is singular; 0 and 3 are plural.
    EXPECT_EQ(BounceAlertController::batchNotificationBody(1, 0, "Masters"), "1 file \u2192 Masters");
    EXPECT_EQ(BounceAlertController::batchNotificationBody(3, 2, "Masters"),
              "3 files \u2192 Masters (2 skipped \u2014 already existed)");
    EXPECT_EQ(BounceAlertController::batchNotificationBody(0, 1, "Masters"),
              "0 files \u2192 Masters (1 skipped \u2014 already existed)");
    EXPECT_EQ(BounceAlertController::batchNotificationBody(1, 0, "D1", 1, "No space left on device"),
              "1 file \u2192 D1 (1 failed \u2014 No space left on device)");
    EXPECT_EQ(BounceAlertController::batchNotificationBody(0, 2, "D1", 3, "Read-only file system"),
              "0 files \u2192 D1 (2 skipped \u2014 already existed) (3 failed \u2014 Read-only file system)");
}

// Threads

TEST(BounceAlertController, BounceAddedIsPostedFromTheWorkerThread)
{
    Harness h(true);
    const auto masters = h.addFolder("Masters");
    h.user.pressButton("Add");
    h.controller().present(h.bounce("Mix.wav"), "Bounced Files");
    // The existence check hops back to the main queue; wait for it, then for the copy.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // This thread has to keep running the main queue, or the copy would not start: the name check
    // ends on a worker, but its result is taken up here.
    for (;;) {
        h.mainQueue.runUntilIdle();
        {
            // Held in a block of its own, so that it is free again during the sleep and the worker
            // can record its post.
            std::lock_guard lock(h.mutex);
            if (!h.bounceAdded.empty() || std::chrono::steady_clock::now() > deadline) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard lock(h.mutex);
    // Also catches the loop having ended by its deadline, in which case nothing was recorded and
    // the lines below would read past the end.
    ASSERT_EQ(h.bounceAdded.size(), 1U);
    EXPECT_EQ(h.bounceAdded[0], (UserInfo{{"file", "Mix.wav"}, {"destination", "Masters"}}));
    // Observers of this notification are called on the copying thread, so they must do their own
    // locking or hop to the main queue.
    EXPECT_NE(h.bounceAddedThreads[0], std::this_thread::get_id());
    EXPECT_EQ(readFile(fs::path(masters.path) / "Mix.wav"), "RIFX....WAVE");
}

// A failing comparison names each field, not the bytes.
TEST(BounceEntry, PrintsItsFields)
{
    // The four numbers are the device, the inode, the size in bytes and the modification time in
    // nanoseconds, in the order the text prints them.
    BounceEntry entry{FileUrl::fromPath("/home/al/Song/Mix.wav"), "Song", cc::platform::FileVersion{8, 42, 1024, 7}};
    EXPECT_EQ(testing::PrintToString(entry),
              "BounceEntry{FileUrl(\"/home/al/Song/Mix.wav\") in \"Song\", offered "
              "{device 8, inode 42, size 1024, modified 7 ns}, no links}");
    // An entry without an offered version prints "none" in its place, so the two kinds can be told
    // apart in a failure message.
    entry.offered.reset();
    entry.sourceLinks = cc::platform::FollowLinks::ownAtEnd;
    EXPECT_EQ(testing::PrintToString(entry),
              "BounceEntry{FileUrl(\"/home/al/Song/Mix.wav\") in \"Song\", offered none, own links at the end}");
}
