// The prompts answered from the keyboard under each platform theme a desktop picks: widgets
// behave as that desktop's do (under the GTK theme a focused list opens on Return and Space, a
// focused button presses itself on Return), and still Return answers the first button from the
// destination list that has the first focus, and Space typed into a prompt answers nothing.
#include "e2e/PromptRounds.h"

#include <QLibraryInfo>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

using namespace cc::e2e;

namespace {

struct Theme {
    const char* name;
    PromptRoundOptions options;
    const char* plugin; // the platform theme plugin it needs, if any
};

void PrintTo(const Theme& theme, std::ostream* out)
{
    *out << theme.name;
}

bool hasThemePlugin(const char* plugin)
{
    const std::filesystem::path plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString();
    return std::filesystem::exists(plugins / "platformthemes" / plugin);
}

class PromptThemes : public ::testing::TestWithParam<Theme> {};

TEST_P(PromptThemes, ReturnAnswersAndSpaceDoesNot)
{
    const Theme& theme = GetParam();
    if (theme.plugin != nullptr && !hasThemePlugin(theme.plugin)) {
        GTEST_SKIP() << theme.plugin << " is not installed (scripts/packages.sh lists its package)";
    }
    // Four rounds: a new bounce, the same name again (bounce and replace prompt), a new name,
    // the same name again with the replace prompt cancelled.
    auto options = theme.options;
    options.spaceFirst = true;
    runPromptRounds(
        4,
        [](const HeadlessDesktop& desktop, const std::string& window, const std::string& key) {
            return desktop.pressKey(window, key);
        },
        options);
}

INSTANTIATE_TEST_SUITE_P(, PromptThemes,
                         ::testing::Values(Theme{"GnomeGtk", {{{"XDG_CURRENT_DESKTOP", "GNOME"}}}, "libqgtk3.so"},
                                           Theme{"Gtk3Named", {{{"QT_QPA_PLATFORMTHEME", "gtk3"}}}, "libqgtk3.so"},
                                           Theme{"Kde",
                                                 {{{"XDG_CURRENT_DESKTOP", "KDE"},
                                                   {"KDE_FULL_SESSION", "true"},
                                                   {"KDE_SESSION_VERSION", "5"}}},
                                                 nullptr},
                                           Theme{"Qt6ct", {{{"QT_QPA_PLATFORMTHEME", "qt6ct"}}}, "libqt6ct.so"},
                                           Theme{"Fusion", {{{"QT_STYLE_OVERRIDE", "Fusion"}}}, nullptr}),
                         [](const ::testing::TestParamInfo<Theme>& param) { return std::string(param.param.name); });

} // namespace
