// Resources and images from real files.
#include "BuildConfig.h"
#include "Support/TempDir.h"
#include "Platform/Linux/Desktop/LinuxBundle.h"

#include <QImage>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using cc::platform::Image;
using cc::platform::linux_backend::LinuxBundle;
using cc::testsupport::TempDir;

const char* svgIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)"
                      R"(<rect width="16" height="16" fill="#36c"/></svg>)";

std::filesystem::path writePng(const TempDir& dir, const std::string& relative)
{
    const auto path = dir.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
    return path;
}

class LinuxBundleIntegrationTest : public ::testing::Test {
protected:
    LinuxBundle bundle() const { return LinuxBundle({dir.path() / "installed", dir.path() / "source"}, "2.3.4"); }
    TempDir dir;
};

TEST_F(LinuxBundleIntegrationTest, resourceIsFoundInTheInstalledFolderFirst)
{
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string type;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases = {
        {"installed before source", {"installed/AppIcon.png", "source/AppIcon.icns"}, "icns", "installed/AppIcon.png"},
        {"icns before svg before png",
         {"source/AppIcon.png", "source/AppIcon.svg", "source/AppIcon.icns"},
         "icns",
         "source/AppIcon.icns"},
        {"svg before png", {"source/AppIcon.png", "source/AppIcon.svg"}, "icns", "source/AppIcon.svg"},
        {"other types take their own extension only", {"source/AppIcon.png"}, "plist", std::nullopt},
        {"other type found", {"source/corvena-connect.conf"}, "conf", "source/corvena-connect.conf"},
        {"a folder is no resource", {"source/AppIcon.svg/inner"}, "icns", std::nullopt},
        {"nothing there", {}, "icns", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path() / "installed");
        std::filesystem::remove_all(dir.path() / "source");
        for (const auto& file : c.files) {
            dir.writeFile(file, "x");
        }
        const auto name = c.type == "conf" ? "corvena-connect" : "AppIcon";
        const auto expected = c.found ? std::optional((dir.path() / *c.found).string()) : std::nullopt;
        EXPECT_EQ(bundle().pathForResource(name, c.type), expected);
    }
}

TEST_F(LinuxBundleIntegrationTest, imageLoadsOnlyFromAReadableImageFile)
{
    const auto png = writePng(dir, "pictures/icon.png");
    const auto svg = dir.writeFile("pictures/icon.svg", svgIcon);
    const auto garbage = dir.writeFile("pictures/garbage.png", "not an image at all");
    const auto empty = dir.writeFile("pictures/empty.svg", "");

    EXPECT_EQ(bundle().imageWithContentsOfFile(png.string()), Image{png.string()});
    EXPECT_EQ(bundle().imageWithContentsOfFile(svg.string()), Image{svg.string()}) << "needs Qt's SVG image plugin";
    EXPECT_EQ(bundle().imageWithContentsOfFile(garbage.string()), std::nullopt);
    EXPECT_EQ(bundle().imageWithContentsOfFile(empty.string()), std::nullopt);
    EXPECT_EQ(bundle().imageWithContentsOfFile((dir.path() / "missing.png").string()), std::nullopt);
}

TEST_F(LinuxBundleIntegrationTest, namedImageIsAReadableImageResource)
{
    dir.writeFile("installed/AppIcon.svg", "broken");
    const auto png = writePng(dir, "source/AppIcon.png");

    EXPECT_EQ(bundle().imageNamed("AppIcon"), Image{png.string()}) << "the unreadable svg is passed over";
    EXPECT_EQ(bundle().imageNamed("StatusIcon"), std::nullopt);
}

TEST_F(LinuxBundleIntegrationTest, defaultBundleHasTheProjectVersionAndTheResourcesBesideTheExecutable)
{
    const LinuxBundle standard;
    EXPECT_EQ(standard.infoString("CFBundleShortVersionString"), cc::buildconfig::appVersion);
    EXPECT_EQ(standard.infoString("CFBundleVersion"), std::nullopt);
    // This test runs from build/tests/, so its resources are the build's build/share/corvena-connect.
    const auto icon = standard.pathForResource("AppIcon", "icns");
    ASSERT_TRUE(icon);
    EXPECT_TRUE(std::filesystem::equivalent(
        *icon, std::filesystem::path(CC_TEST_BINARY_DIR) / "share/corvena-connect/AppIcon.svg"));
}

} // namespace
