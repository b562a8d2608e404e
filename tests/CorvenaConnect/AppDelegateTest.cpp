#include "CorvenaConnect/AppDelegate.h"
#include "CorvenaConnect/BounceAlertController.h"
#include "CorvenaConnect/BounceWatcher.h"
#include "CorvenaConnect/MenuBarManager.h"
#include "CorvenaConnect/PreferencesView.h"
#include "CorvenaConnect/SessionTracker.h"
#include "CorvenaConnect/SessionTrackerObservable.h"
#include "CorvenaConnect/SettingsStore.h"
#include "CorvenaConnect/UpdateChecker.h"
#include "Doubles/FakeApplication.h"
#include "Doubles/FakeBundle.h"
#include "Doubles/FakeEventStreams.h"
#include "Doubles/FakeLoginItem.h"
#include "Doubles/FakeStatusBar.h"
#include "Doubles/FakeWindows.h"
#include "Doubles/FakeWorkspace.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Doubles/ManualMainQueue.h"
#include "Doubles/ManualWorkQueue.h"
#include "Doubles/RecordingKeyboardShortcutSettings.h"
#include "Doubles/RecordingUrlOpener.h"
#include "Doubles/RecordingUserNotifications.h"
#include "Doubles/ScriptedProgress.h"
#include "Doubles/ScriptedUrlSession.h"
#include "Doubles/ScriptedUser.h"
#include "Support/TempDir.h"
#include "Platform/EventStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace cc;
using namespace cc::doubles;
using namespace cc::testsupport;
using cc::platform::FileUrl;
namespace flags = cc::platform::eventflags;

namespace {

// Every component of start-up over doubles, each created at its first use (as `shared()`
// would), with the order of creation recorded.
struct StartUp : testing::Test {
    ManualClock clock;
    ManualMainQueue mainQueue{clock};
    ManualWorkQueue utilityQueue;
    InMemoryUserDefaults defaults;
    FakeApplication application;
    FakeBundle bundle;
    FakeEventStreams streams;
    FakeWorkspace workspace;
    ScriptedUser user;
    RecordingUserNotifications userNotifications;
    platform::NotificationCenter notificationCenter;
    ScriptedUrlSession urlSession;
    RecordingUrlOpener urlOpener;
    ScriptedProgress progress;
    FakeStatusBar statusBar;
    FakeWindowFactory windows;
    FakeLoginItem loginItem;
    RecordingKeyboardShortcutSettings shortcutSettings;
    TempDir dir;

    std::optional<FileUrl> sessionFound; // what the next lookups answer
    std::string sessionDaw; // and the DAW whose process gave it
    int lookups = 0;
    std::vector<std::string> created;

    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<SessionTracker> tracker;
    std::unique_ptr<BounceWatcher> watcher;
    std::unique_ptr<BounceAlertController> alerts;
    std::unique_ptr<UpdateChecker> updates;
    std::unique_ptr<SessionTrackerObservable> bridge;

    SettingsStore& settingsStore()
    {
        if (!settings) {
            created.push_back("SettingsStore");
            settings = std::make_unique<SettingsStore>(defaults);
        }
        return *settings;
    }

    AppDelegate::Components components()
    {
        return {
            application,
            bundle,
            [this]() -> std::unique_ptr<MenuBarManager> {
                created.push_back("MenuBarManager");
                return std::make_unique<MenuBarManager>(menuBarComponents());
            },
            [this]() -> SessionTracker& {
                if (!tracker) {
                    created.push_back("SessionTracker");
                    tracker = std::make_unique<SessionTracker>(
                        mainQueue, utilityQueue, workspace, [this](const std::vector<DawProcess>&) {
                            ++lookups;
                            return sessionFound ? std::optional(OpenSession(*sessionFound, sessionDaw)) : std::nullopt;
                        });
                }
                return *tracker;
            },
            [this]() -> BounceWatcher& {
                if (!watcher) {
                    // As the shared watcher is: it reaches the store when it first needs it.
                    created.push_back("BounceWatcher");
                    watcher = std::make_unique<BounceWatcher>(BounceWatcher::Components{
                        mainQueue, clock, streams, [this]() -> SettingsStore& { return settingsStore(); }});
                }
                return *watcher;
            },
            [this]() -> SettingsStore& { return settingsStore(); },
            [this]() -> BounceAlertController& {
                if (!alerts) {
                    created.push_back("BounceAlertController");
                    alerts = std::make_unique<BounceAlertController>(settingsStore(), user, user, application,
                                                                     userNotifications, notificationCenter,
                                                                     utilityQueue, mainQueue, bundle);
                }
                return *alerts;
            },
            [this]() -> UpdateChecker& {
                if (!updates) {
                    created.push_back("UpdateChecker");
                    updates = std::make_unique<UpdateChecker>(defaults, urlSession, mainQueue, user, application,
                                                              urlOpener, bundle, clock);
                }
                return *updates;
            },
            {
                [this]() -> SettingsStore& { return settingsStore(); },
                [this]() -> BounceAlertController& { return components().bounceAlertController(); },
                user,
                application,
                notificationCenter,
                userNotifications,
                urlOpener,
                progress,
                utilityQueue,
                mainQueue,
            },
        };
    }

    // The tray menu controller over doubles; the components behind it are reached as start-up
    // reaches them, and the preferences view (with its session bridge) is recorded when made.
    MenuBarManager::Components menuBarComponents()
    {
        const auto reach = components();
        return {
            statusBar,
            windows,
            application,
            mainQueue,
            notificationCenter,
            reach.sessionTracker,
            reach.updateChecker,
            [this, reach](const PreferencesView::Options& options) {
                if (!bridge) {
                    created.push_back("SessionTrackerObservable");
                    bridge = std::make_unique<SessionTrackerObservable>(reach.sessionTracker(), mainQueue);
                }
                created.push_back("PreferencesView");
                return std::make_unique<PreferencesView>(
                    PreferencesView::Components{reach.settingsStore(), *bridge, reach.sessionTracker(),
                                                reach.bounceWatcher(), loginItem, user, shortcutSettings, application,
                                                mainQueue, dir.str(), [](platform::Job look) { look(); }},
                    options);
            },
        };
    }

    // Lets the lookups started so far finish and their answers reach the main queue.
    void finishLookups()
    {
        utilityQueue.runAll();
        mainQueue.runUntilIdle();
    }

    // A complete audio file reported by the stream, then the stability wait run out.
    void bounce(const std::string& relative)
    {
        const auto path = dir.writeFile(relative, "RIFX....WAVE").string();
        ASSERT_TRUE(streams.deliver({path}, {flags::itemIsFile | flags::itemCreated}));
        mainQueue.advance(2.0);
    }
};

} // namespace

TEST_F(StartUp, WiresTheComponentsInOrderAndWatchesNothingWithoutASessionOrFolder)
{
    AppDelegate delegate(components());
    EXPECT_TRUE(created.empty()) << "creating the delegate creates only its services provider";
    EXPECT_EQ(application.servicesProvider, nullptr);

    bundle.resources["AppIcon.icns"] = "/res/AppIcon.png";
    bundle.readableImages.insert("/res/AppIcon.png");
    application.onSetIcon = [&] {
        EXPECT_EQ(application.servicesProvider, &delegate.serviceProvider())
            << "the provider is step 1, before the icon";
        EXPECT_TRUE(created.empty());
    };
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(application.servicesProvider, &delegate.serviceProvider());
    EXPECT_EQ(application.iconPath, "/res/AppIcon.png");

    // The store is first needed to read the always-watch path, after the watcher exists.
    EXPECT_EQ(created,
              (std::vector<std::string>{"MenuBarManager", "SessionTracker", "BounceWatcher", "SettingsStore",
                                        "UpdateChecker"}));
    ASSERT_NE(delegate.menuBarManager(), nullptr);
    EXPECT_EQ(statusBar.items.size(), 1U) << "the tray item is present";
    EXPECT_TRUE(windows.windows.empty());
    EXPECT_EQ(streams.createCalls(), 0);
    EXPECT_FALSE(watcher->isActive());
    EXPECT_EQ(lookups, 0) << "the first lookup runs off the main thread, after start-up";
    EXPECT_EQ(urlSession.requests().size(), 1U) << "the first launch checks for updates";

    finishLookups();
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(streams.createCalls(), 0) << "an absent session announces nothing";

    // Terminating right after launch, with no stream ever created.
    delegate.applicationWillTerminate();
    EXPECT_FALSE(watcher->isActive());
    EXPECT_FALSE(tracker->hasPollTimer());
    EXPECT_EQ(workspace.observerCount(), 0U);
}

TEST_F(StartUp, WatchesTheAlwaysWatchFolderAtOnceAndAddsTheSessionFolderWhenFound)
{
    const auto always = dir.makeDir("Exports").string();
    settingsStore().setAlwaysWatchPath(always);
    created.clear();
    sessionFound = FileUrl::fromPath(dir.makeDir("Song A").string());

    AppDelegate delegate(components());
    delegate.applicationDidFinishLaunching();
    ASSERT_EQ(streams.count(), 1U);
    EXPECT_EQ(streams.last().paths, (std::vector<std::string>{always}));
    EXPECT_TRUE(streams.last().started);

    // The session found by the first lookup reaches the watcher through the observer, with
    // the always-watch path as it is at that moment.
    const auto later = dir.makeDir("Later").string();
    settingsStore().setAlwaysWatchPath(later);
    finishLookups();
    ASSERT_EQ(streams.count(), 2U);
    EXPECT_EQ(streams.last().paths, (std::vector<std::string>{sessionFound->path(), later}));
    EXPECT_EQ(streams.runningCount(), 1U);

    // Each later change, to absent included, restarts watching exactly once.
    sessionFound.reset();
    workspace.post(platform::WorkspaceNotification::didTerminateApplication);
    finishLookups();
    ASSERT_EQ(streams.count(), 3U);
    EXPECT_EQ(streams.last().paths, (std::vector<std::string>{later}));
    workspace.post(platform::WorkspaceNotification::didActivateApplication);
    finishLookups();
    EXPECT_EQ(streams.count(), 3U) << "an unchanged session is not announced again";
}

// The watcher is told which DAW the session belongs to: only that DAW's folders are left
// out, and the same folder found through another DAW is watched under that one's.
TEST_F(StartUp, TheSessionsDawDecidesWhichFoldersOfTheSessionAreLeftOut)
{
    sessionFound = FileUrl::fromPath(dir.makeDir("Song A").string());
    sessionDaw = "org.ardour.Ardour";
    AppDelegate delegate(components());
    delegate.applicationDidFinishLaunching();
    finishLookups();
    const auto song = sessionFound->path();
    const auto createdFile = platform::eventflags::itemIsFile | platform::eventflags::itemCreated;
    streams.deliver({song + "/peaks/a.wav", song + "/Bounce/a.wav"}, {createdFile, createdFile});
    EXPECT_EQ(watcher->watchingPaths(), (std::set<std::string>{song + "/Bounce/a.wav"}));

    sessionDaw = "com.bitwig.BitwigStudio";
    workspace.post(platform::WorkspaceNotification::didActivateApplication);
    finishLookups();
    streams.deliver({song + "/peaks/b.wav", song + "/Bounce/b.wav"}, {createdFile, createdFile});
    EXPECT_EQ(watcher->watchingPaths().count(song + "/peaks/b.wav"), 1U);
    EXPECT_EQ(watcher->watchingPaths().count(song + "/Bounce/b.wav"), 0U);
}

TEST_F(StartUp, TheFirstBounceCreatesThePromptQueueWhichAsksForNotificationsFirst)
{
    settingsStore().setAlwaysWatchPath(dir.makeDir("Exports").string());
    settingsStore().addFolder({platform::Uuid::random(), "Masters", dir.makeDir("Masters").string()});
    AppDelegate delegate(components());
    delegate.applicationDidFinishLaunching();
    finishLookups();
    EXPECT_EQ(std::count(created.begin(), created.end(), "BounceAlertController"), 0);

    user.answerAlert({"Skip", 0, -1, std::nullopt, [this] {
                          EXPECT_EQ(userNotifications.authorizationRequests.size(), 1U)
                              << "permission is requested when the prompt queue is created, before it prompts";
                      }});
    bounce("Exports/Mix.wav");
    EXPECT_EQ(created.back(), "BounceAlertController");
    ASSERT_EQ(user.shownAlerts().size(), 1U);
    EXPECT_EQ(user.shownAlerts()[0].messageText, "Bounce detected");
    EXPECT_EQ(user.shownAlerts()[0].informativeText, "Mix.wav\nfrom Exports");
}

TEST_F(StartUp, ABounceThatChangedBeforeItsCopyIsWaitedOnAndPromptedOnceMore)
{
    settingsStore().setAlwaysWatchPath(dir.makeDir("Exports").string());
    const auto masters = dir.makeDir("Masters");
    settingsStore().addFolder({platform::Uuid::random(), "Masters", masters.string()});
    AppDelegate delegate(components());
    delegate.applicationDidFinishLaunching();
    finishLookups();

    const auto source = dir.path() / "Exports/Mix.wav";
    // A second pass rewrites the bounce in place while the prompt is open: same size.
    user.answerAlert({"Add", 0, -1, std::nullopt, [&] {
                          std::ofstream(source, std::ios::in | std::ios::out) << "RIFX";
                          std::filesystem::last_write_time(
                              source, std::filesystem::last_write_time(source) + std::chrono::seconds(2));
                      }});
    user.pressButton("Add");
    bounce("Exports/Mix.wav");
    while (utilityQueue.runAll() + mainQueue.runUntilIdle() > 0) {
    }
    EXPECT_TRUE(std::filesystem::is_empty(masters));
    ASSERT_EQ(user.shownAlerts().size(), 1U);

    mainQueue.advance(2.0);
    while (utilityQueue.runAll() + mainQueue.runUntilIdle() > 0) {
    }
    ASSERT_EQ(user.shownAlerts().size(), 2U) << "offered once more, once finished";
    EXPECT_EQ(readFile(masters / "Mix.wav"), "RIFX....WAVE");
    mainQueue.advance(10.0);
    EXPECT_EQ(user.shownAlerts().size(), 2U);
}

TEST_F(StartUp, ShutdownStopsPollingAndWatchingAndAbandonsWaitingBounces)
{
    settingsStore().setAlwaysWatchPath(dir.makeDir("Exports").string());
    sessionFound = FileUrl::fromPath(dir.makeDir("Song A").string());
    workspace.applications = {{"com.cockos.reaper", "REAPER", platform::ActivationPolicy::regular, 42}};
    AppDelegate delegate(components());
    delegate.applicationDidFinishLaunching();
    finishLookups();
    ASSERT_TRUE(tracker->hasPollTimer());
    ASSERT_EQ(streams.runningCount(), 1U);

    const auto path = dir.writeFile("Exports/Mix.wav", "RIFF").string();
    ASSERT_TRUE(streams.deliver({path}, {flags::itemIsFile | flags::itemCreated}));
    ASSERT_EQ(watcher->watchingPaths().size(), 1U);

    delegate.applicationWillTerminate();
    EXPECT_FALSE(tracker->hasPollTimer());
    EXPECT_EQ(workspace.observerCount(), 0U);
    EXPECT_EQ(streams.runningCount(), 0U);
    EXPECT_FALSE(watcher->isActive());
    mainQueue.advance(5.0);
    EXPECT_EQ(std::count(created.begin(), created.end(), "BounceAlertController"), 0) << "no bounce after shutdown";
    EXPECT_TRUE(user.shownAlerts().empty());
}

TEST_F(StartUp, ShutdownWithAPromptOpenShowsNoFurtherPromptAndDropsTheWaitingBounces)
{
    settingsStore().setAlwaysWatchPath(dir.makeDir("Exports").string());
    const auto masters = dir.makeDir("Masters");
    settingsStore().addFolder({platform::Uuid::random(), "Masters", masters.string()});
    AppDelegate delegate(components());
    delegate.applicationDidFinishLaunching();
    finishLookups();

    // Three bounces finish together: one prompt, two waiting; the application ends while it
    // is open (which closes it, answered outside its buttons).
    user.answerAlert({"", 0, -1, std::nullopt, [&] { delegate.applicationWillTerminate(); }});
    std::vector<std::string> paths;
    for (const char* name : {"Exports/A.wav", "Exports/B.wav", "Exports/C.wav"}) {
        paths.push_back(dir.writeFile(name, "RIFX....WAVE").string());
    }
    ASSERT_TRUE(
        streams.deliver(paths, std::vector<std::uint32_t>(paths.size(), flags::itemIsFile | flags::itemCreated)));
    mainQueue.advance(2.0);
    while (utilityQueue.runAll() + mainQueue.runUntilIdle() > 0) {
    }

    ASSERT_EQ(user.shownAlerts().size(), 1U) << "no prompt after the end began";
    EXPECT_EQ(user.shownAlerts()[0].informativeText, "A.wav\nfrom Exports\n\n+ 2 more waiting");
    ASSERT_TRUE(alerts);
    EXPECT_TRUE(alerts->queue().empty());
    EXPECT_TRUE(std::filesystem::is_empty(masters));
}

TEST_F(StartUp, SetsTheApplicationIconOnlyWhenItLoads)
{
    {
        AppDelegate delegate(components());
        delegate.applicationDidFinishLaunching();
        EXPECT_EQ(application.iconPath, "") << "no resource: the default icon stays";
        delegate.applicationWillTerminate();
    }
    bundle.resources["AppIcon.icns"] = "/res/AppIcon.svg";
    AppDelegate unreadable(components());
    unreadable.applicationDidFinishLaunching();
    EXPECT_EQ(application.iconPath, "") << "a resource that does not load as an image";
    unreadable.applicationWillTerminate();

    bundle.readableImages.insert("/res/AppIcon.svg");
    AppDelegate delegate(components());
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(application.iconPath, "/res/AppIcon.svg");
}

TEST_F(StartUp, TheMenuBarControllerIsMadeAtLaunchAndAnswersTheInProcessNotifications)
{
    AppDelegate delegate(components());
    EXPECT_EQ(delegate.menuBarManager(), nullptr) << "absent until launching has finished";
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(delegate.menuBarManager(), nullptr);
    finishLookups();
    EXPECT_TRUE(windows.windows.empty());

    notificationCenter.post(platform::notifications::openPreferences);
    ASSERT_EQ(windows.windows.size(), 1U);
    EXPECT_TRUE(windows.last().visible);
    notificationCenter.post(platform::notifications::bounceAdded,
                            {{"file", std::string("Mix.wav")}, {"destination", std::string("Masters")}});
    mainQueue.runUntilIdle();
    EXPECT_EQ(delegate.menuBarManager()->lastCopied(), "Last added: Mix.wav → Masters");
}

TEST_F(StartUp, TheMenusSessionLineFollowsTheSessionWhileTheMenuIsClosed)
{
    AppDelegate delegate(components());
    delegate.applicationDidFinishLaunching();
    finishLookups();
    auto& menu = statusBar.item().fakeMenu();
    const auto& session = menu.rows[0];
    EXPECT_EQ(session.title, "No session detected");

    sessionFound = FileUrl::fromPath(dir.makeDir("Night Drive").string());
    workspace.post(platform::WorkspaceNotification::didLaunchApplication);
    finishLookups();
    EXPECT_EQ(session.title, "● Night Drive");
    EXPECT_EQ(session.runs,
              (std::vector<platform::ColoredRun>{{"● ", platform::TitleColor::systemGreen},
                                                 {"Night Drive", platform::TitleColor::menu}}));

    sessionFound.reset();
    workspace.post(platform::WorkspaceNotification::didTerminateApplication);
    finishLookups();
    EXPECT_EQ(session.title, "○ No session detected");
    EXPECT_EQ(menu.openings, 0);
}

TEST_F(StartUp, WithoutATrayThePreferencesWindowOpensRightAfterStartUp)
{
    statusBar.available = false;
    AppDelegate delegate(components());
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(created,
              (std::vector<std::string>{"MenuBarManager", "SessionTracker", "BounceWatcher", "SettingsStore",
                                        "UpdateChecker"}))
        << "start-up keeps its order";
    EXPECT_TRUE(windows.windows.empty());

    mainQueue.runUntilIdle();
    ASSERT_EQ(windows.windows.size(), 1U);
    EXPECT_TRUE(windows.last().visible);
    EXPECT_EQ(created.back(), "PreferencesView");
    EXPECT_NE(findNode(windows.last().content, "noTrayNotice"), nullptr);

    // The window's Quit button terminates the application.
    press(windows.last().content, "quit");
    EXPECT_EQ(application.terminations, 1);
}
