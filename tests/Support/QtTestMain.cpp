// GoogleTest main for tests that need Qt: a QApplication on the offscreen platform unless
// a display was given; skipped tests are reported (Support/SkipReport.h). Runs a registered child main instead when asked to (Support/ChildMain.h).
#include "Support/ChildMain.h"
#include "Support/SkipReport.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    if (const auto child = cc::testsupport::childMainFromEnvironment()) {
        return child(argc, argv);
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    cc::testsupport::reportSkippedTests();
    return RUN_ALL_TESTS();
}
