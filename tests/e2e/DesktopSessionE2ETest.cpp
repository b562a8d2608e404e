// The built app started outside any desktop session (an SSH shell, a broken autostart entry).
#include "Doubles/TempDir.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <filesystem>

TEST(DesktopSession, withoutADisplayTheAppSaysItNeedsADesktopSessionAndExitsWithOne)
{
    cc::doubles::TempDir home;
    std::filesystem::create_directories(home.path() / "run");
    std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(name);
    }
    environment.insert("HOME", QString::fromStdString(home.str()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home.path() / ".config").string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((home.path() / "run").string()));

    QProcess app;
    app.setProcessEnvironment(environment);
    app.start(QString::fromUtf8(CC_APP_EXECUTABLE), {});
    ASSERT_TRUE(app.waitForFinished(20000)) << "the app kept running without a display";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << "it ended by a signal (Qt's abort)";
    EXPECT_EQ(app.exitCode(), 1);
    const QString errors = QString::fromUtf8(app.readAllStandardError());
    EXPECT_TRUE(errors.contains("needs a desktop session")) << errors.toStdString();
    EXPECT_EQ(errors.trimmed().count('\n'), 0) << "one line: " << errors.toStdString();
    EXPECT_FALSE(errors.contains("Reinstalling")) << errors.toStdString();
    EXPECT_TRUE(app.readAllStandardOutput().isEmpty());
    EXPECT_FALSE(std::filesystem::exists(home.path() / "run" / "corvena-connect" / "services.sock"));
}
