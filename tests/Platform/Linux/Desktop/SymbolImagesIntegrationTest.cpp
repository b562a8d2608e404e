// Where the symbols come from: the icon theme's drawing when the theme has one under the
// symbol's name, the file shipped beside the app otherwise (real theme folders on disk).
#include "Platform/Linux/Desktop/SymbolImages.h"

#include "Support/TempDir.h"

#include <QIcon>
#include <QImage>
#include <gtest/gtest.h>

#include <fstream>

namespace {

using cc::platform::linux_backend::symbolIcon;
using cc::testsupport::TempDir;

// A drawing that covers its whole square, unlike any shipped symbol (their corners are clear).
constexpr const char* fullSquare = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)"
                                   R"(<rect width="16" height="16" fill="#ff0000"/></svg>)";

// A hicolor theme in a folder of its own holding one icon (its path below the theme, its SVG).
class ThemeFolder {
public:
    ThemeFolder(const std::string& iconPath, const std::string& svg)
    {
        folder_.writeFile("hicolor/index.theme",
                          "[Icon Theme]\nName=Hicolor\nDirectories=scalable/apps,symbolic/apps\n\n"
                          "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n\n"
                          "[symbolic/apps]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
        folder_.writeFile("hicolor/" + iconPath, svg);
        previousPaths_ = QIcon::themeSearchPaths();
        previousTheme_ = QIcon::themeName();
        QIcon::setThemeSearchPaths({QString::fromStdString(folder_.str())});
        QIcon::setThemeName(QStringLiteral("hicolor"));
    }
    ~ThemeFolder()
    {
        QIcon::setThemeSearchPaths(previousPaths_);
        QIcon::setThemeName(previousTheme_);
    }
    ThemeFolder(const ThemeFolder&) = delete;
    ThemeFolder& operator=(const ThemeFolder&) = delete;

private:
    TempDir folder_;
    QStringList previousPaths_;
    QString previousTheme_;
};

bool cornerIsClear(const QIcon& icon)
{
    const QImage image = icon.pixmap(32, 32).toImage();
    return !image.isNull() && qAlpha(image.pixel(0, 0)) == 0;
}

TEST(SymbolImages, theTraySymbolIsTheThemesWhenTheThemeHasItUnderTheAppsName)
{
    ThemeFolder theme("symbolic/apps/com.corvena.CorvenaConnect-symbolic.svg", fullSquare);
    const QIcon icon = symbolIcon("waveform.circle");
    ASSERT_FALSE(icon.isNull());
    EXPECT_FALSE(cornerIsClear(icon)) << "the theme's drawing";
}

TEST(SymbolImages, theTraySymbolIsTheShippedFileWhenTheThemeHasOnlyTheAppsColouredIcon)
{
    // The coloured icon's name is the symbolic one without "-symbolic": it must not stand in.
    ThemeFolder theme("scalable/apps/com.corvena.CorvenaConnect.svg", fullSquare);
    const QIcon icon = symbolIcon("waveform.circle");
    ASSERT_FALSE(icon.isNull()) << "the shipped file is found beside the build's executables";
    EXPECT_TRUE(cornerIsClear(icon)) << "the shipped ring, not the coloured icon";
}

} // namespace
