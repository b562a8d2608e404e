#include "CorvenaConnect/MenuBarFixture.h"
#include "Platform/Portable/Utf8.h"

#include <filesystem>

using namespace cc;
using cc::doubles::findNode;
using cc::doubles::press;
using cc::doubles::readingOrder;
using cc::doubles::rowIdentifiers;
using cc::doubles::textOf;
using cc::platform::Color;
using cc::platform::FileUrl;
using cc::platform::ViewNode;

namespace {

struct Preferences : testing_menu::MenuBarFixture {
    CorvenaFolder folder(const std::string& name, const std::string& path)
    {
        return {platform::Uuid::random(), name, path};
    }
    std::string rowOf(const CorvenaFolder& record) { return "folder." + record.id.uuidString(); }
    int saves() const { return defaults.writeCount(SettingsStore::key); }
};

} // namespace

TEST_F(Preferences, ReadsTopToBottomWithEveryTextOfTheWindow)
{
    store.setProjectsRootPath(home + "/Dropbox/Apps/Velmira");
    openWindow();
    const std::vector<std::string> expected = {
        "Corvena Connect",
        "Automatically detects bounces from your DAW and copies them to your Corvena folder.",
        "Launch at login",
        "ACTIVE SESSION",
        "No session detected",
        "CORVENA FOLDERS",
        "+ Add",
        "No folders configured — add a Corvena Dropbox folder to route bounces.",
        "CORVENA PROJECTS ROOT",
        "Used by \"Create Corvena Playlist\" (right-click in your file manager). Point this at your local Dropbox App "
        "Folder for Corvena — e.g. ~/Dropbox/Apps/Velmira. New playlist folders are created inside it.",
        "~/Dropbox/Apps/Velmira",
        "Clear",
        "Choose…",
        "ALWAYS WATCH FOLDER (OPTIONAL)",
        "For bounces exported outside the session folder — e.g. a shared Dropbox Masters folder.",
        "Not set",
        "Choose…",
        "QUICK COPY HOTKEY",
        "Select file(s) or a folder in your file manager, then press your hotkey to copy any audio files straight to "
        "a Corvena folder — no session needed. Bind a key to it here.",
        "Set Up Hotkey…",
    };
    EXPECT_EQ(readingOrder(tree()), expected);

    // Six sections, each but the first after a divider.
    const auto& sections = tree().children;
    ASSERT_EQ(sections.size(), 11U);
    const char* names[] = {"header",
                           "sessionSection",
                           "corvenaFoldersSection",
                           "projectsRootSection",
                           "alwaysWatchSection",
                           "quickCopyHotkeySection"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(sections[2 * i].identifier, names[i]);
        EXPECT_EQ(sections[2 * i].padding, -1) << names[i];
        if (i > 0) {
            EXPECT_EQ(sections[2 * i - 1].kind, platform::ViewKind::divider);
        }
    }
    EXPECT_EQ(findNode(tree(), "sessionSection")->spacing, 6);
    EXPECT_EQ(findNode(tree(), "corvenaFoldersSection")->spacing, 8);
    EXPECT_EQ(findNode(tree(), "projectsRoot.placeholder"), nullptr);
    EXPECT_EQ(textOf(tree(), "alwaysWatch.placeholder"), "Not set");
    EXPECT_EQ(findNode(tree(), "alwaysWatch.placeholder")->color, Color::tertiary);
    EXPECT_EQ(findNode(tree(), "projectsRoot.path")->truncation, platform::Truncation::middle);
    EXPECT_TRUE(doubles::controlsWithoutOwnIdentifier(tree()).empty());
}

TEST_F(Preferences, ThreeFoldersFromOnePanelAreAppendedInOrderWithOneSaveEach)
{
    const auto masters = dir.makeDir("home/Music/Masters").string();
    const auto stems = dir.makeDir("Stems").string();
    const auto mixes = dir.makeDir("Mixes").string();
    openWindow();
    ASSERT_NE(findNode(tree(), "corvenaFolders.empty"), nullptr);
    const int drawsBefore = windows.last().contentSets;
    const int savesBefore = saves();

    user.choosePanel({FileUrl::fromPath(masters), FileUrl::fromPath(stems), FileUrl::fromPath(mixes)});
    press(tree(), "addFolders");
    ASSERT_EQ(user.shownPanels().size(), 1U);
    const auto& panel = user.shownPanels()[0];
    EXPECT_FALSE(panel.canChooseFiles);
    EXPECT_TRUE(panel.canChooseDirectories);
    EXPECT_TRUE(panel.allowsMultipleSelection);
    EXPECT_EQ(panel.prompt, "Add to Corvena");
    EXPECT_EQ(application.activations, 1) << "the panel does not bring the application forward";

    EXPECT_EQ(saves() - savesBefore, 3);
    const auto& folders = store.corvenaFolders();
    ASSERT_EQ(folders.size(), 3U);
    EXPECT_EQ(folders[0].name, "Masters");
    EXPECT_EQ(folders[0].path, masters);
    EXPECT_EQ(folders[1].name, "Stems");
    EXPECT_EQ(folders[2].path, mixes);

    mainQueue.runUntilIdle();
    EXPECT_EQ(windows.last().contentSets - drawsBefore, 1) << "one redraw for the three changes";
    EXPECT_EQ(findNode(tree(), "corvenaFolders.empty"), nullptr) << "the rows replace the empty line";
    EXPECT_EQ(rowIdentifiers(tree(), "folder."),
              (std::vector<std::string>{rowOf(folders[0]), rowOf(folders[1]), rowOf(folders[2])}));
    EXPECT_EQ(textOf(tree(), rowOf(folders[0]) + ".name"), "Masters");
    EXPECT_EQ(textOf(tree(), rowOf(folders[0]) + ".path"), "~/Music/Masters");
    EXPECT_EQ(textOf(tree(), rowOf(folders[1]) + ".path"), stems);
    EXPECT_EQ(findNode(tree(), rowOf(folders[0]) + ".missing"), nullptr);
}

TEST_F(Preferences, AFolderAlreadyListedIsAddedAgainAsARowOfItsOwn)
{
    const auto masters = dir.makeDir("Masters").string();
    store.addFolder(folder("Masters", masters));
    openWindow();
    user.choosePanel({FileUrl::fromPath(masters)});
    press(tree(), "addFolders");
    mainQueue.runUntilIdle();

    const auto& folders = store.corvenaFolders();
    ASSERT_EQ(folders.size(), 2U);
    EXPECT_NE(folders[0].id, folders[1].id);
    const auto rows = rowIdentifiers(tree(), "folder.");
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(textOf(tree(), rows[0] + ".name"), textOf(tree(), rows[1] + ".name"));
    EXPECT_EQ(textOf(tree(), rows[0] + ".path"), textOf(tree(), rows[1] + ".path"));
    EXPECT_TRUE(doubles::controlsWithoutOwnIdentifier(tree()).empty());

    // Removing one row removes that record only, at once, without asking.
    press(tree(), rows[1] + ".remove");
    ASSERT_EQ(store.corvenaFolders().size(), 1U);
    EXPECT_EQ(rowOf(store.corvenaFolders()[0]), rows[0]);
    EXPECT_TRUE(user.shownAlerts().empty());
    press(tree(), rows[0] + ".remove"); // the old tree, until the redraw
    mainQueue.runUntilIdle();
    EXPECT_TRUE(store.corvenaFolders().empty());
    EXPECT_NE(findNode(tree(), "corvenaFolders.empty"), nullptr);
}

TEST_F(Preferences, APanelCancelledOrConfirmedEmptyChangesNothing)
{
    store.setProjectsRootPath("/Projects");
    store.setAlwaysWatchPath("/Exports");
    openWindow();
    const int savesBefore = saves();
    user.cancelPanel();
    press(tree(), "addFolders");
    user.cancelPanel();
    press(tree(), "projectsRoot.choose");
    user.answerPanel({{}, {}, true});
    press(tree(), "projectsRoot.choose");
    user.cancelPanel();
    press(tree(), "alwaysWatch.choose");
    user.answerPanel({{}, {}, true});
    press(tree(), "alwaysWatch.choose");
    EXPECT_EQ(user.unansweredPanels(), 0U);
    EXPECT_EQ(saves(), savesBefore);
    EXPECT_TRUE(store.corvenaFolders().empty());
    EXPECT_EQ(store.projectsRootPath(), "/Projects");
    EXPECT_EQ(store.alwaysWatchPath(), "/Exports");
    EXPECT_EQ(streams.count(), 0U) << "watching is not restarted";
}

TEST_F(Preferences, AFolderShowsAsMissingWhereNothingIsAtItsPathAndNeverBreaksTheView)
{
    const auto present = dir.makeDir("Present").string();
    const auto file = dir.writeFile("a file.wav", "RIFF").string();
    const auto withNewline = dir.makeDir("Two\nLines").string();
    const auto badName = dir.makeDir("Caf\xE9").string();
    std::filesystem::create_symlink("loop", dir.path() / "loop");
    std::filesystem::create_symlink(present, dir.path() / "link");
    struct Case {
        const char* name;
        std::string path;
        bool missing;
    };
    const Case cases[] = {
        {"a folder", present, false},
        {"a file: something is there", file, false},
        {"a link to a folder", (dir.path() / "link").string(), false},
        {"a folder whose name holds a newline", withNewline, false},
        {"a folder whose name is not UTF-8", badName, false},
        {"nothing there", dir.str() + "/Gone", true},
        {"a drive that is not mounted", "/media/corvena-test-unmounted/Masters", true},
        {"below a file", file + "/Masters", true},
        {"a link that points at itself", (dir.path() / "loop").string(), true},
        {"too long to look up", "/" + std::string(5000, 'a'), true},
        {"a newline and nothing there", dir.str() + "/Gone\nToo", true},
        {"the empty string", "", true},
        {"a NUL byte after a folder that exists", present + std::string(1, '\0') + "Gone", true},
        {"not UTF-8 and nothing there", dir.str() + "/\xFF\xFE", true},
    };
    for (const auto& c : cases) {
        store.addFolder(folder(FileUrl::fromPath(c.path).lastPathComponent(), c.path));
    }
    openWindow();
    const auto& folders = store.corvenaFolders();
    ASSERT_EQ(folders.size(), std::size(cases));
    EXPECT_EQ(rowIdentifiers(tree(), "folder.").size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto row = rowOf(folders[i]);
        const auto* symbol = findNode(tree(), row + ".symbol");
        ASSERT_NE(symbol, nullptr);
        const auto* path = findNode(tree(), row + ".path");
        ASSERT_NE(path, nullptr);
        if (cases[i].missing) {
            EXPECT_EQ(symbol->text, "folder.fill.badge.questionmark");
            EXPECT_EQ(symbol->color, Color::yellow);
            EXPECT_EQ(path->color, Color::primary);
            EXPECT_EQ(textOf(tree(), row + ".missing"), "Folder not found — move it or remove it");
            EXPECT_EQ(findNode(tree(), row + ".missing")->color, Color::yellow);
        } else {
            EXPECT_EQ(symbol->text, "folder.fill.badge.plus");
            EXPECT_EQ(symbol->color, Color::accent);
            EXPECT_EQ(path->color, Color::secondary);
            EXPECT_EQ(findNode(tree(), row + ".missing"), nullptr);
        }
        EXPECT_TRUE(platform::isValidUtf8(path->text));
        EXPECT_TRUE(platform::isValidUtf8(textOf(tree(), row + ".name")));
    }
    EXPECT_EQ(textOf(tree(), rowOf(folders[4]) + ".name"), "Caf\xEF\xBF\xBD");
    EXPECT_EQ(textOf(tree(), rowOf(folders[3]) + ".path"), withNewline) << "shown as it is";
    // The stored values are never changed by what is shown.
    EXPECT_EQ(store.corvenaFolders()[4].path, badName);
}

TEST_F(Preferences, AFolderDeletedOnDiskShowsAsMissingAtTheNextRedraw)
{
    const auto masters = dir.makeDir("Masters").string();
    store.addFolder(folder("Masters", masters));
    auto& window = openWindow();
    const auto row = rowOf(store.corvenaFolders()[0]);
    EXPECT_EQ(findNode(tree(), row + ".missing"), nullptr);

    window.close();
    std::filesystem::remove(masters);
    menu().choose("Preferences…");
    // The opening draws what was last found, and looks again; the answer redraws the window.
    EXPECT_EQ(findNode(tree(), row + ".missing"), nullptr);
    mainQueue.runUntilIdle();
    ASSERT_NE(findNode(tree(), row + ".missing"), nullptr) << "each opening looks afresh";

    // Put back while the window is open: the next change notice redraws it.
    std::filesystem::create_directory(masters);
    store.setProjectsRootPath("/Projects");
    mainQueue.runUntilIdle();
    EXPECT_EQ(findNode(tree(), row + ".missing"), nullptr);
}

TEST_F(Preferences, ChangesWhileTheWindowIsHiddenAreDrawnAtTheNextOpening)
{
    auto& window = openWindow();
    window.close();
    const int draws = window.contentSets;
    store.addFolder(folder("Masters", "/Masters"));
    mainQueue.runUntilIdle();
    EXPECT_EQ(window.contentSets, draws) << "nothing is drawn for a hidden window";
    menu().choose("Preferences…");
    EXPECT_EQ(rowIdentifiers(tree(), "folder.").size(), 1U);
}

TEST_F(Preferences, PathsUnderTheHomeFolderAreShownWithATilde)
{
    struct Case {
        const char* name;
        std::string path;
        std::string home;
        std::string shown;
    };
    const Case cases[] = {
        {"below home", "/home/al/Music/Bounces", "/home/al", "~/Music/Bounces"},
        {"home itself", "/home/al", "/home/al", "~"},
        {"home with a trailing slash", "/home/al/Music", "/home/al/", "~/Music"},
        {"a folder beside home that starts alike", "/home/alice/Music", "/home/al", "/home/alice/Music"},
        {"home further in", "/backup/home/al/Music", "/home/al", "/backup/home/al/Music"},
        {"elsewhere", "/media/al/Work/Song A", "/home/al", "/media/al/Work/Song A"},
        {"the empty path", "", "/home/al", ""},
        {"no home known", "/home/al/Music", "", "/home/al/Music"},
        {"home is the root", "/Music", "/", "/Music"},
        {"not UTF-8", "/home/al/\xFF.wav", "/home/al", "~/\xEF\xBF\xBD.wav"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PreferencesView::abbreviatingHome(c.path, c.home), c.shown) << c.name;
    }

    // Everywhere the window shows a path; the stored values keep the full path.
    store.addFolder(folder("Bounces", home + "/Music/Bounces"));
    store.setProjectsRootPath(home + "/Dropbox/Apps/Velmira");
    store.setAlwaysWatchPath(home + "/Exports");
    sessionBecomes(FileUrl::fromPath(home + "/Sessions/Song A"));
    openWindow();
    EXPECT_EQ(textOf(tree(), rowOf(store.corvenaFolders()[0]) + ".path"), "~/Music/Bounces");
    EXPECT_EQ(textOf(tree(), "projectsRoot.path"), "~/Dropbox/Apps/Velmira");
    EXPECT_EQ(textOf(tree(), "alwaysWatch.path"), "~/Exports");
    EXPECT_EQ(textOf(tree(), "session.path"), "~/Sessions/Song A");
    EXPECT_EQ(store.alwaysWatchPath(), home + "/Exports");
}

TEST_F(Preferences, AnEmptyPathIsPresentAndCanBeCleared)
{
    store.setProjectsRootPath(std::nullopt);
    store.setAlwaysWatchPath("");
    openWindow();
    EXPECT_EQ(textOf(tree(), "projectsRoot.placeholder"), "Not set — required for Create Corvena Playlist");
    EXPECT_EQ(findNode(tree(), "projectsRoot.clear"), nullptr);
    EXPECT_EQ(textOf(tree(), "alwaysWatch.path"), "");
    EXPECT_EQ(findNode(tree(), "alwaysWatch.placeholder"), nullptr);
    EXPECT_EQ(textOf(tree(), "alwaysWatch.clear"), "Clear");

    press(tree(), "alwaysWatch.clear");
    EXPECT_FALSE(store.alwaysWatchPath());
    mainQueue.runUntilIdle();
    EXPECT_EQ(textOf(tree(), "alwaysWatch.placeholder"), "Not set");
}

TEST_F(Preferences, TheAlwaysWatchFolderRestartsWatchingWithTheSessionFolder)
{
    const auto session = dir.makeDir("Song A").string();
    const auto exports = dir.makeDir("Exports").string();
    const auto masters = dir.makeDir("Masters").string();
    sessionBecomes(FileUrl::fromPath(session));
    store.setAlwaysWatchPath(exports);
    watcher.update(tracker.currentSessionFolder(), store.alwaysWatchPath());
    openWindow();

    user.choosePanel({FileUrl::fromPath(masters)});
    press(tree(), "alwaysWatch.choose");
    const auto& panel = user.shownPanels().back();
    EXPECT_FALSE(panel.canChooseFiles);
    EXPECT_TRUE(panel.canChooseDirectories);
    EXPECT_FALSE(panel.allowsMultipleSelection);
    EXPECT_EQ(panel.prompt, "Watch This Folder");
    EXPECT_EQ(store.alwaysWatchPath(), masters);
    EXPECT_EQ(streams.last().paths, (std::vector<std::string>{session, masters}));
    EXPECT_EQ(streams.runningCount(), 1U);

    press(tree(), "alwaysWatch.clear"); // still the tree drawn before the change
    EXPECT_FALSE(store.alwaysWatchPath());
    EXPECT_EQ(streams.last().paths, (std::vector<std::string>{session})) << "the session folder alone";
    EXPECT_EQ(streams.runningCount(), 1U);

    // With no session, clearing stops watching altogether.
    sessionBecomes(std::nullopt);
    store.setAlwaysWatchPath(exports);
    mainQueue.runUntilIdle();
    press(tree(), "alwaysWatch.clear");
    EXPECT_EQ(streams.runningCount(), 0U);
    EXPECT_FALSE(watcher.isActive());
}

TEST_F(Preferences, TheProjectsRootIsChosenAndClearedWithoutTouchingTheWatcher)
{
    const auto velmira = dir.makeDir("Velmira").string();
    openWindow();
    user.choosePanel({FileUrl::fromPath(velmira)});
    press(tree(), "projectsRoot.choose");
    EXPECT_EQ(user.shownPanels().back().prompt, "Set as Projects Root");
    EXPECT_FALSE(user.shownPanels().back().allowsMultipleSelection);
    EXPECT_FALSE(user.shownPanels().back().canChooseFiles);
    EXPECT_EQ(store.projectsRootPath(), velmira);
    mainQueue.runUntilIdle();
    EXPECT_EQ(textOf(tree(), "projectsRoot.path"), velmira);

    press(tree(), "projectsRoot.clear");
    EXPECT_FALSE(store.projectsRootPath());
    EXPECT_EQ(streams.count(), 0U);
}

TEST_F(Preferences, TheLoginSwitchStartsFromTheLoginItemAndGoesBackWhenAChangeFails)
{
    struct Case {
        const char* name;
        bool enabledAtFirstOpening;
        bool failChanges;
        bool shownAfterFlip;
        int registrations;
        int unregistrations;
    };
    const Case cases[] = {
        {"turned on", false, false, true, 1, 0},
        {"turned off", true, false, false, 0, 1},
        {"turning on fails", false, true, false, 1, 0},
        {"turning off fails", true, true, true, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager.reset();
        windows.windows.clear();
        loginItem = {};
        loginItem.enabled = c.enabledAtFirstOpening;
        openWindow();
        const auto* toggle = findNode(tree(), "launchAtLogin");
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(toggle->kind, platform::ViewKind::toggle);
        EXPECT_EQ(toggle->isOn, c.enabledAtFirstOpening);

        loginItem.failChanges = c.failChanges;
        doubles::flip(tree(), "launchAtLogin", !c.enabledAtFirstOpening);
        mainQueue.runUntilIdle();
        EXPECT_EQ(findNode(tree(), "launchAtLogin")->isOn, c.shownAfterFlip);
        EXPECT_EQ(loginItem.registrations, c.registrations);
        EXPECT_EQ(loginItem.unregistrations, c.unregistrations) << "putting the switch back calls neither";
        EXPECT_TRUE(user.shownAlerts().empty()) << "a failure is not shown";
    }
}

TEST_F(Preferences, TheLoginSwitchKeepsTheViewsStateAcrossOpenings)
{
    openWindow();
    // Changed behind the window's back: the switch shows the state read at the first opening.
    loginItem.enabled = true;
    windows.last().close();
    menu().choose("Preferences…");
    EXPECT_FALSE(findNode(tree(), "launchAtLogin")->isOn);
}

TEST_F(Preferences, TheSessionLineFollowsTheTrackerWhileTheWindowIsOpen)
{
    auto& window = openWindow();
    EXPECT_EQ(utilityQueue.pendingCount(), 1U) << "building the view asks for a fresh lookup";
    EXPECT_EQ(textOf(tree(), "session.none"), "No session detected");
    EXPECT_EQ(textOf(tree(), "session.symbol"), "circle.dashed");
    EXPECT_EQ(findNode(tree(), "session.symbol")->color, Color::secondary);
    const int frontings = window.frontings;

    sessionBecomes(FileUrl::fromPath(home + "/Sessions/Song A"));
    EXPECT_EQ(window.frontings, frontings) << "without reopening the window";
    EXPECT_EQ(findNode(tree(), "session.none"), nullptr);
    EXPECT_EQ(textOf(tree(), "session.symbol"), "checkmark.circle.fill");
    EXPECT_EQ(findNode(tree(), "session.symbol")->color, Color::green);
    EXPECT_EQ(textOf(tree(), "session.name"), "Song A");
    EXPECT_EQ(textOf(tree(), "session.path"), "~/Sessions/Song A");
    EXPECT_EQ(findNode(tree(), "session.path")->truncation, platform::Truncation::middle);

    sessionBecomes(std::nullopt);
    EXPECT_EQ(textOf(tree(), "session.none"), "No session detected");
}

TEST_F(Preferences, ASessionKnownBeforeTheFirstOpeningIsShownAtOnce)
{
    sessionBecomes(FileUrl::fromPath("/media/al/Work/Song A"));
    makeManager();
    menu().choose("Preferences…"); // no queued work runs: the forced lookup has not answered
    EXPECT_EQ(textOf(tree(), "session.name"), "Song A");
}

TEST_F(Preferences, SetUpHotkeyOpensTheDesktopsShortcutSettingsWhereTheyAreKnown)
{
    openWindow();
    EXPECT_EQ(findNode(tree(), "quickCopyHotkey.command"), nullptr);
    EXPECT_EQ(findNode(tree(), "setUpHotkey")->buttonStyle, platform::ButtonStyle::bordered);
    press(tree(), "setUpHotkey");
    EXPECT_EQ(shortcutSettings.openings, 1);

    shortcutSettings.known = false;
    press(tree(), "setUpHotkey");
    EXPECT_EQ(shortcutSettings.requests, 2);
    EXPECT_EQ(shortcutSettings.openings, 1);
    EXPECT_TRUE(urlOpener.opened.empty());
    EXPECT_TRUE(user.shownAlerts().empty());
    mainQueue.runUntilIdle();
    // Where none is known, the window shows the command to bind, selectable for copying.
    const auto* command = findNode(tree(), "quickCopyHotkey.command");
    ASSERT_NE(command, nullptr) << "the button did nothing visible";
    EXPECT_EQ(command->text, "corvena-connect-service add-to");
    EXPECT_TRUE(command->selectable);
}

TEST_F(Preferences, FiveHundredFoldersAreAllListedInOrder)
{
    std::vector<CorvenaFolder> folders;
    for (int i = 0; i < 500; ++i) {
        folders.push_back(folder("Folder " + std::to_string(i), i % 2 ? dir.str() : dir.str() + "/nothing"));
    }
    store.setCorvenaFolders(folders);
    openWindow();
    const auto rows = rowIdentifiers(tree(), "folder.");
    ASSERT_EQ(rows.size(), 500U);
    for (int i = 0; i < 500; i += 97) {
        EXPECT_EQ(rows[static_cast<std::size_t>(i)], rowOf(folders[static_cast<std::size_t>(i)]));
        EXPECT_EQ(findNode(tree(), rows[static_cast<std::size_t>(i)] + ".missing") != nullptr, i % 2 == 0);
    }
    EXPECT_TRUE(doubles::controlsWithoutOwnIdentifier(tree()).empty());
    EXPECT_EQ(findNode(tree(), rows[499] + ".remove")->accessibilityLabel, "Remove Folder 499");
}

TEST_F(Preferences, EveryControlHasANameAScreenReaderCanSay)
{
    store.addFolder(folder("Masters", "/Masters"));
    store.setAlwaysWatchPath("/Exports");
    statusBar.available = false;
    makeManager();
    mainQueue.runUntilIdle();
    std::vector<const ViewNode*> unnamed;
    const std::function<void(const ViewNode&)> visit = [&](const ViewNode& node) {
        const bool control = node.kind == platform::ViewKind::button || node.kind == platform::ViewKind::toggle;
        if (control && node.text.empty() && node.accessibilityLabel.empty()) {
            unnamed.push_back(&node);
        }
        for (const auto& child : node.children) {
            visit(child);
        }
    };
    visit(tree());
    EXPECT_TRUE(unnamed.empty()) << unnamed.front()->identifier;
    EXPECT_TRUE(doubles::controlsWithoutOwnIdentifier(tree()).empty());
    const auto* remove = findNode(tree(), rowOf(store.corvenaFolders()[0]) + ".remove");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->symbol, "minus.circle");
    EXPECT_EQ(remove->accessibilityLabel, "Remove Masters");
    // Buttons that read alike are told apart by what they do.
    EXPECT_EQ(findNode(tree(), "projectsRoot.choose")->accessibilityLabel, "Choose projects root folder");
    EXPECT_EQ(findNode(tree(), "alwaysWatch.choose")->accessibilityLabel, "Choose always-watch folder");
}

TEST_F(Preferences, ATreeKeptPastItsViewDoesNothing)
{
    store.addFolder(folder("Masters", "/Masters"));
    openWindow();
    const ViewNode kept = tree();
    manager.reset();
    user.choosePanel({FileUrl::fromPath("/Stems")});
    press(kept, "addFolders");
    press(kept, rowOf(store.corvenaFolders()[0]) + ".remove");
    doubles::flip(kept, "launchAtLogin", true);
    EXPECT_EQ(store.corvenaFolders().size(), 1U);
    EXPECT_EQ(user.shownPanels().size(), 0U);
    EXPECT_EQ(loginItem.registrations, 0);
    EXPECT_EQ(user.unansweredPanels(), 1U);
}

// Each folder chooser says what it is for and opens in the folder it is about: the setting's
// present value, else the home folder (never a list of recent files where a typed path cannot
// be chosen).
TEST_F(Preferences, EachChooserHasItsOwnTitleAndOpensInTheFolderItIsAbout)
{
    const auto velmira = dir.makeDir("Velmira").string();
    const auto exports = dir.makeDir("Exports").string();
    struct Case {
        const char* what;
        const char* control;
        std::function<void()> set;
        const char* title;
        std::string opensIn;
    };
    const std::vector<Case> cases{
        {"destination folders", "addFolders", [] {}, "Choose Corvena Folders", home},
        {"projects root, unset", "projectsRoot.choose", [] {}, "Choose Projects Root Folder", home},
        {"projects root, set", "projectsRoot.choose", [&] { store.setProjectsRootPath(velmira); },
         "Choose Projects Root Folder", velmira},
        {"always watch folder, unset", "alwaysWatch.choose", [] {}, "Choose Always Watch Folder", home},
        {"always watch folder, set", "alwaysWatch.choose", [&] { store.setAlwaysWatchPath(exports); },
         "Choose Always Watch Folder", exports},
    };
    openWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store.setProjectsRootPath(std::nullopt);
        store.setAlwaysWatchPath(std::nullopt);
        c.set();
        mainQueue.runUntilIdle();
        user.cancelPanel();
        press(tree(), c.control);
        ASSERT_FALSE(user.shownPanels().empty());
        const auto& panel = user.shownPanels().back();
        EXPECT_EQ(panel.title, c.title);
        EXPECT_EQ(panel.directoryURL, FileUrl::fromPath(c.opensIn));
    }
}
