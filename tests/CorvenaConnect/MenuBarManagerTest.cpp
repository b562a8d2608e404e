#include "CorvenaConnect/MenuBarFixture.h"

#include <thread>

using namespace cc;
using cc::platform::ColoredRun;
using cc::platform::FileUrl;
using cc::platform::TitleColor;
using cc::platform::UserInfo;

namespace {

using MenuBar = testing_menu::MenuBarFixture;

} // namespace

TEST_F(MenuBar, CreationInstallsTheIconAndTheMenuRowsAndReachesNothingElse)
{
    makeManager();
    ASSERT_EQ(statusBar.items.size(), 1U);
    EXPECT_EQ(statusBar.item().symbolName, "waveform.circle");
    EXPECT_EQ(statusBar.item().accessibilityDescription, "Corvena Connect");

    struct Row {
        bool separator;
        std::string title;
        std::string key;
        bool hasAction;
        bool enabled;
        bool hidden;
    };
    const Row expected[] = {
        {false, "No session detected", "", false, false, false},
        {false, "", "", false, false, true},
        {true, "", "", false, true, false},
        {false, "Preferences…", ",", true, true, false},
        {false, "Check for Updates…", "", true, true, false},
        {true, "", "", false, true, false},
        {false, "Quit Corvena Connect", "q", true, true, false},
    };
    const auto& rows = menu().rows;
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(rows[i].separator, expected[i].separator);
        EXPECT_EQ(rows[i].title, expected[i].title);
        EXPECT_EQ(rows[i].keyEquivalent, expected[i].key);
        EXPECT_EQ(static_cast<bool>(rows[i].action), expected[i].hasAction);
        EXPECT_EQ(rows[i].enabled, expected[i].enabled);
        EXPECT_EQ(rows[i].hidden, expected[i].hidden);
    }

    // Made with a tray present: no window, no view, no tracker, no observers' side effects.
    mainQueue.runUntilIdle();
    EXPECT_TRUE(windows.windows.empty());
    EXPECT_EQ(viewsMade, 0);
    EXPECT_EQ(trackerUses, 0);
    EXPECT_EQ(application.activations, 0);
}

TEST_F(MenuBar, EveryOpeningRefreshesTheSessionLine)
{
    makeManager();
    const auto& session = menu().rows[0];

    menu().open();
    EXPECT_EQ(session.title, "○ No session detected");
    EXPECT_EQ(session.runs,
              (std::vector<ColoredRun>{{"○ ", TitleColor::secondaryLabel}, {"No session detected", TitleColor::menu}}));
    EXPECT_TRUE(menu().rows[1].hidden) << "nothing added yet";

    sessionBecomes(FileUrl::fromPath("/media/al/Work/Song A"));
    EXPECT_EQ(session.title, "○ No session detected") << "told of the session only by the app's delegate";
    menu().open();
    EXPECT_EQ(session.title, "● Song A");
    EXPECT_EQ(session.runs, (std::vector<ColoredRun>{{"● ", TitleColor::systemGreen}, {"Song A", TitleColor::menu}}));
    EXPECT_FALSE(session.enabled);

    sessionBecomes(FileUrl::fromPath("/media/al/Work/Song B/"));
    menu().open();
    EXPECT_EQ(session.title, "● Song B") << "a trailing slash does not hide the folder's name";

    sessionBecomes(std::nullopt);
    menu().open();
    EXPECT_EQ(session.title, "○ No session detected");
    EXPECT_EQ(menu().openings, 4);
}

TEST_F(MenuBar, TheLastAddedLineFollowsSingleCopiesAndNamesABatch)
{
    makeManager();
    const auto& lastAdded = menu().rows[1];

    center.post(platform::notifications::bounceAdded,
                {{"file", std::string("Mix.wav")}, {"destination", std::string("Masters")}});
    mainQueue.runUntilIdle();
    EXPECT_EQ(manager->lastCopied(), "Last added: Mix.wav → Masters");
    // At once, not at the next opening: a panel may draw the menu it keeps before it asks.
    EXPECT_EQ(lastAdded.title, "Last added: Mix.wav → Masters");
    EXPECT_FALSE(lastAdded.hidden);
    EXPECT_EQ(menu().openings, 0);
    menu().open();
    EXPECT_EQ(lastAdded.title, "Last added: Mix.wav → Masters");
    EXPECT_FALSE(lastAdded.hidden);
    EXPECT_FALSE(lastAdded.enabled);

    // A batch that copied nothing (everything existed) leaves the line, opening after opening.
    center.post(platform::notifications::bounceAdded,
                {{"destination", std::string("Stems")}, {"count", std::int64_t{0}}});
    mainQueue.runUntilIdle();
    menu().open();
    menu().open();
    EXPECT_EQ(lastAdded.title, "Last added: Mix.wav → Masters");
    EXPECT_FALSE(lastAdded.hidden);

    // One that copied files is named by their number.
    for (const auto& [count, line] : {std::pair<std::int64_t, const char*>{4, "Last added: 4 files → Client Mixes"},
                                      {1, "Last added: 1 file → Client Mixes"}}) {
        center.post(platform::notifications::bounceAdded,
                    {{"destination", std::string("Client Mixes")}, {"count", count}});
        mainQueue.runUntilIdle();
        menu().open();
        EXPECT_EQ(lastAdded.title, line);
    }

    center.post(platform::notifications::bounceAdded,
                {{"file", std::string("Vox.aif")}, {"destination", std::string("Stems")}});
    mainQueue.runUntilIdle();
    menu().open();
    EXPECT_EQ(lastAdded.title, "Last added: Vox.aif → Stems");
}

TEST_F(MenuBar, TheLastAddedLineIsMadeOnlyFromTextFileAndDestination)
{
    struct Case {
        const char* name;
        UserInfo userInfo;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {"file and destination",
         {{"file", std::string("Mix.wav")}, {"destination", std::string("Masters")}},
         "Last added: Mix.wav → Masters"},
        {"extra keys are ignored",
         {{"file", std::string("a.wav")}, {"destination", std::string("B")}, {"count", std::int64_t{2}}},
         "Last added: a.wav → B"},
        {"empty texts are text", {{"file", std::string()}, {"destination", std::string()}}, "Last added:  → "},
        {"non-ASCII names",
         {{"file", std::string("Ünïcode ♪.wav")}, {"destination", std::string("Mästers")}},
         "Last added: Ünïcode ♪.wav → Mästers"},
        {"a batch without a count", {{"destination", std::string("Masters")}}, std::nullopt},
        {"a batch of three",
         {{"destination", std::string("Masters")}, {"count", std::int64_t{3}}},
         "Last added: 3 files → Masters"},
        {"a batch that copied nothing",
         {{"destination", std::string("Masters")}, {"count", std::int64_t{0}}},
         std::nullopt},
        {"a count that is text", {{"destination", std::string("Masters")}, {"count", std::string("3")}}, std::nullopt},
        {"a count without a destination", {{"count", std::int64_t{3}}}, std::nullopt},
        {"no destination", {{"file", std::string("Mix.wav")}}, std::nullopt},
        {"nothing at all", {}, std::nullopt},
        {"file is a number", {{"file", std::int64_t{7}}, {"destination", std::string("Masters")}}, std::nullopt},
        {"destination is a boolean", {{"file", std::string("Mix.wav")}, {"destination", true}}, std::nullopt},
    };
    makeManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MenuBarManager::lastAddedLine(c.userInfo), c.line);

        // Through the notification: a line replaces the last one, anything else leaves it.
        const auto before = manager->lastCopied();
        center.post(platform::notifications::bounceAdded, c.userInfo);
        mainQueue.runUntilIdle();
        EXPECT_EQ(manager->lastCopied(), c.line ? c.line : before);
    }
}

TEST_F(MenuBar, ABounceAddedOnAWorkerThreadIsAppliedOnTheMainQueue)
{
    makeManager();
    // Copy workers post as they finish, several at once.
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([this, i] {
            for (int j = 0; j < 50; ++j) {
                center.post(platform::notifications::bounceAdded,
                            {{"file", "Take " + std::to_string(i) + "-" + std::to_string(j) + ".wav"},
                             {"destination", std::string("Masters")}});
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_FALSE(manager->lastCopied()) << "nothing is written off the main thread";
    EXPECT_EQ(mainQueue.runUntilIdle(), 200);
    ASSERT_TRUE(manager->lastCopied());
    EXPECT_TRUE(manager->lastCopied()->starts_with("Last added: Take ")) << *manager->lastCopied();

    // A line still on its way when the manager goes is dropped, not written into freed memory.
    manager->handleBounceAdded({{"file", std::string("Late.wav")}, {"destination", std::string("Masters")}});
    manager.reset();
    EXPECT_EQ(mainQueue.runUntilIdle(), 1);
    // And the manager no longer observes the center.
    center.post(platform::notifications::bounceAdded,
                {{"file", std::string("After.wav")}, {"destination", std::string("Masters")}});
    EXPECT_EQ(mainQueue.pendingCount(), 0U);
}

TEST_F(MenuBar, OneWindowOnlyComesToTheFrontAtEveryOpening)
{
    auto& window = openWindow();
    ASSERT_EQ(windows.windows.size(), 1U);
    EXPECT_EQ(window.title, "Corvena Connect");
    EXPECT_EQ(window.centerings, 1);
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(window.frontings, 1);
    EXPECT_EQ(application.activations, 1);
    EXPECT_EQ(window.content.fixedWidth, 480);
    EXPECT_EQ(window.content.identifier, "preferences");

    menu().choose("Preferences…"); // while it is open
    center.post(platform::notifications::openPreferences);
    window.close();
    menu().choose("Preferences…"); // after it was closed
    EXPECT_EQ(windows.windows.size(), 1U);
    EXPECT_EQ(viewsMade, 1) << "the same view is kept";
    EXPECT_EQ(window.centerings, 1) << "centred once, when made";
    EXPECT_EQ(window.frontings, 4);
    EXPECT_EQ(application.activations, 4);
    EXPECT_TRUE(window.visible);
}

TEST_F(MenuBar, TheUpdateRowAsksForACheckThatReportsAndTheQuitRowTerminates)
{
    makeManager();
    menu().choose("Check for Updates…");
    ASSERT_EQ(urlSession.requests().size(), 1U);
    EXPECT_EQ(urlSession.requests()[0], updates.updatesURL());

    // Not silent: a failed check is reported.
    user.pressButton("OK");
    urlSession.fail();
    mainQueue.runUntilIdle();
    ASSERT_EQ(user.shownAlerts().size(), 1U);
    EXPECT_EQ(user.shownAlerts()[0].messageText, "Couldn't Check for Updates");

    EXPECT_EQ(application.terminations, 0);
    menu().choose("Quit Corvena Connect");
    EXPECT_EQ(application.terminations, 1);
}

TEST_F(MenuBar, WithoutATrayTheWindowOpensOnceStartUpIsOverAndOffersQuit)
{
    statusBar.available = false;
    makeManager();
    EXPECT_TRUE(windows.windows.empty()) << "not during start-up, so the components come in their usual order";
    EXPECT_EQ(trackerUses, 0);

    mainQueue.runUntilIdle();
    ASSERT_EQ(windows.windows.size(), 1U);
    auto& window = windows.last();
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(application.activations, 1);

    const auto texts = doubles::readingOrder(window.content);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), doubles::textOf(window.content, "noTrayNotice")) << "the notice is read first";
    EXPECT_NE(texts.front().find("No tray was found"), std::string::npos);
    EXPECT_NE(texts.front().find("Ctrl+Q"), std::string::npos);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), texts.front()), 1) << "said once";

    const auto* quit = doubles::findNode(window.content, "quit");
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->text, "Quit Corvena Connect");
    EXPECT_EQ(quit->keyEquivalent, "q");
    EXPECT_EQ(texts.back(), "Quit Corvena Connect") << "the last control";
    doubles::press(window.content, "quit");
    EXPECT_EQ(application.terminations, 1);
}

// The very first start (no settings yet) shows the window once, with a tray too; later
// starts show only the icon.
TEST_F(MenuBar, TheFirstStartOpensTheWindowOnce)
{
    for (const bool first : {true, false}) {
        auto made = components();
        made.firstLaunch = first;
        const std::size_t before = windows.windows.size();
        manager = std::make_unique<MenuBarManager>(std::move(made));
        EXPECT_EQ(windows.windows.size(), before) << "not during start-up";
        mainQueue.runUntilIdle();
        EXPECT_EQ(windows.windows.size(), before + (first ? 1U : 0U)) << (first ? "first start" : "later start");
        if (first) {
            EXPECT_TRUE(windows.last().visible);
            EXPECT_EQ(doubles::findNode(windows.last().content, "noTrayNotice"), nullptr) << "there is a tray";
        }
    }
}

// A panel that starts after the app (at login) or restarts: the no-tray window makes way for
// the icon, and comes back when the tray goes. A window the user opened stays.
TEST_F(MenuBar, ATrayAppearingLaterTakesOverFromTheNoTrayWindowAndBack)
{
    statusBar.available = false;
    makeManager();
    mainQueue.runUntilIdle();
    ASSERT_EQ(windows.windows.size(), 1U);
    auto& window = windows.last();
    ASSERT_TRUE(window.visible);

    statusBar.becomeAvailable(true);
    EXPECT_FALSE(window.visible) << "the icon stands in for the window now";
    EXPECT_EQ(statusBar.items.size(), 1U) << "the one item shows in the new tray";
    menu().choose("Preferences…");
    mainQueue.runUntilIdle();
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(doubles::findNode(window.content, "noTrayNotice"), nullptr) << "no word of a missing tray";
    EXPECT_EQ(doubles::findNode(window.content, "quit"), nullptr);

    statusBar.becomeAvailable(false); // open already: it only gains the notice
    EXPECT_TRUE(window.visible);
    EXPECT_NE(doubles::findNode(window.content, "noTrayNotice"), nullptr);
    statusBar.becomeAvailable(true);
    EXPECT_TRUE(window.visible) << "opened by the user, so it stays";

    window.close();
    statusBar.becomeAvailable(false);
    EXPECT_TRUE(window.visible) << "without a tray the window is the app's only presence";
    EXPECT_NE(doubles::findNode(window.content, "quit"), nullptr);
    statusBar.becomeAvailable(false); // told twice: nothing more
    EXPECT_EQ(windows.windows.size(), 1U);
}

TEST_F(MenuBar, WithATrayTheWindowHasNeitherTheNoticeNorAQuitButton)
{
    const auto& window = openWindow();
    EXPECT_EQ(doubles::findNode(window.content, "noTrayNotice"), nullptr);
    EXPECT_EQ(doubles::findNode(window.content, "quit"), nullptr);
}
