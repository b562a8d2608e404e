// What a screen reader finds in the app: every control of the preferences window and of the
// bounce prompt with its role and a name of its own, read over AT-SPI (the accessibility bus
// of the desktop's session) as Orca would.
#include "e2e/AppProcess.h"
#include "e2e/AppWindows.h"
#include "e2e/HeadlessDesktop.h"
#include "e2e/ScreenReader.h"
#include "Support/QtEventLoop.h"

#include <QByteArray>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace cc::e2e;
using cc::testsupport::waitUntil;

namespace {

constexpr const char* title = "Corvena Connect";

std::string dump(const std::vector<Accessible>& found)
{
    std::string text;
    for (const auto& object : found) {
        text += std::string(static_cast<std::size_t>(object.depth) * 2, ' ') + object.role + " \"" + object.name + "\""
            + (object.focused ? " focused" : "")
            + (object.labelledBy.empty() ? std::string() : " labelled by \"" + object.labelledBy + "\"") + "\n";
    }
    return text;
}

} // namespace

TEST(Accessibility, ThePreferencesWindowAndThePromptNameEveryControl)
{
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    ScreenReader reader(desktop);
    ASSERT_TRUE(reader.ready()) << "no accessibility bus";
    const auto exports = desktop.home().makeDir("Music/Exports");
    const auto masters = desktop.home().makeDir("Dropbox/Masters");
    const std::string settings =
        R"({"corvenaFolders":[{"id":"6F1C2B7E-2D4A-4C9B-8E21-5A0B3C4D5E6F","name":"Masters","path":")"
        + masters.string() + R"("}],"alwaysWatchPath":")" + exports.string() + R"("})";
    desktop.setUserDefault("settingsStore_v1", QByteArray::fromStdString(settings));
    auto app = desktop.launchApp();
    std::optional<Geometry> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayIcon(desktop)).has_value(); }, 30s)) << "no tray icon";
    ASSERT_TRUE(openMenu(desktop, *icon));
    ASSERT_TRUE(type(desktop, {"Down", "Return"}));
    ASSERT_TRUE(desktop.waitForWindow(title, 15s)) << "Preferences did not open";

    std::vector<Accessible> found;
    ASSERT_TRUE(waitUntil(
        [&] {
            found = reader.read(title);
            return namesOf(found, "push button").size() >= 5;
        },
        20s))
        << "the reader found no controls:\n"
        << dump(found);
    const auto frames = namesOf(found, "frame");
    const auto fillers = namesOf(found, "filler");
    EXPECT_EQ(std::count(frames.begin(), frames.end(), title), 1) << "the window is not a window:\n" << dump(found);
    EXPECT_EQ(std::count(fillers.begin(), fillers.end(), title), 0) << dump(found);
    const auto buttons = namesOf(found, "push button");
    for (const auto& name : buttons) {
        EXPECT_FALSE(name.empty()) << "a button without a name:\n" << dump(found);
    }
    EXPECT_EQ(std::count(buttons.begin(), buttons.end(), "Choose projects root folder"), 1) << dump(found);
    EXPECT_EQ(std::count(buttons.begin(), buttons.end(), "Choose always-watch folder"), 1) << dump(found);
    EXPECT_EQ(std::count(buttons.begin(), buttons.end(), "Remove Masters"), 1) << dump(found);
    const auto boxes = namesOf(found, "check box");
    EXPECT_EQ(boxes, std::vector<std::string>{"Launch at login"}) << dump(found);
    const auto it = std::find_if(found.begin(), found.end(), [](const Accessible& a) {
        return a.description.find("/Music/Exports") != std::string::npos;
    });
    EXPECT_NE(it, found.end()) << "the always-watch path has no description with the whole path:\n" << dump(found);

    // The prompt: its destination list, named, holds the keyboard first.
    std::ofstream(exports / "Mix.wav", std::ios::binary) << std::string(4096, 'x');
    ASSERT_TRUE(waitUntil(
        [&] {
            found = reader.read(title);
            return !namesOf(found, "combo box").empty();
        },
        30s))
        << "no prompt with a destination list:\n"
        << dump(found);
    const auto lists =
        std::find_if(found.begin(), found.end(), [](const Accessible& a) { return a.role == "combo box"; });
    EXPECT_EQ(lists->labelledBy, "Destination") << dump(found);
    EXPECT_TRUE(lists->focused) << "the list is not where the keyboard starts:\n" << dump(found);

    stopProcess(*app);
}
