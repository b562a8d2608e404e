// The tray menu and the preferences window against plain Qt in the same run:
//  - refreshing the menu's rows before an opening (main-thread CPU time), against setting the
//    same rows of a bare QMenu (goal: under 5 ms);
//  - the first and later openings of the preferences window until it is on screen, against a
//    bare QWidget window with one label (goals: at most 2x the bare window first, 1.5x later);
//  - the idle whole app (watching an always-watch tree of 2,000 folders) against a minimal Qt
//    tray app, started once with its daily update check due and once with it done: resident
//    memory (goal: at most 1.15x in both) and wake-ups per second (goal: <= 0.15/s). The
//    window is long against the app's 8 s process scan, so that one scan more or less moves
//    the figure by little.
// Runs on the desktop it is started in (offscreen when there is none); exits 1 when a goal is
// missed. Usage: TrayAndWindowBench [idle seconds] (80 by default).
#include "BenchSupport.h"
#include "IdleAppSupport.h"

#include "CorvenaConnect/MenuBarManager.h"
#include "Platform/Linux/LinuxPlatform.h"
#include "Platform/Linux/QtApplication.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs events until the widget's window is on screen.
void waitUntilExposed(QWidget& widget)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (widget.isVisible() && widget.windowHandle() != nullptr && widget.windowHandle()->isExposed()) {
            return;
        }
    }
}

QWidget* topLevelTitled(const QString& title)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowTitle() == title && qobject_cast<QMenu*>(widget) == nullptr) {
            return widget;
        }
    }
    return nullptr;
}

QMenu* trayMenu()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget)) {
            return menu;
        }
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    const double idleSeconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 80.0;
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    // Settings of our own, away from the user's.
    QTemporaryDir home;
    const std::string homePath = home.path().toStdString();
    std::filesystem::create_directories(homePath + "/.config");
    std::filesystem::create_directories(homePath + "/run");
    std::filesystem::permissions(homePath + "/run", std::filesystem::perms::owner_all);
    setenv("HOME", homePath.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (homePath + "/.config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (homePath + "/run").c_str(), 1);

    // An always-watch tree of 2,000 folders and ten destination folders.
    const std::string settingsFile = homePath + "/.config/Corvena/Corvena Connect.conf";
    bench::writeIdleAppSettings(homePath, settingsFile);
    bench::setUpdateCheckDue(settingsFile, false);

    auto application = std::make_unique<cc::platform::linux_backend::QtApplication>(argc, argv);
    cc::platform::install(cc::platform::linux_backend::makeLinuxPlatform(std::move(application)));
    auto components = cc::MenuBarManager::sharedComponents();
    if (!components) {
        std::fprintf(stderr, "the tray menu controller could not be made\n");
        return 1;
    }
    cc::MenuBarManager manager(std::move(*components));
    std::printf("platform: %s, tray: %s\n", qPrintable(QGuiApplication::platformName()),
                QSystemTrayIcon::isSystemTrayAvailable() ? "yes" : "none");

    // Menu refresh: the real menu's will-open signal, against the same rows of a bare QMenu.
    QMenu* menu = trayMenu();
    if (menu == nullptr) {
        std::fprintf(stderr, "no tray menu\n");
        return 1;
    }
    QMenu bare;
    std::vector<QAction*> bareRows;
    for (int i = 0; i < 7; ++i) {
        bareRows.push_back(bare.addAction(QStringLiteral("row")));
    }
    std::vector<double> refresh, bareRefresh;
    for (int i = 0; i < 300; ++i) {
        double start = bench::threadCpuMs();
        QMetaObject::invokeMethod(menu, "aboutToShow", Qt::DirectConnection);
        refresh.push_back(bench::threadCpuMs() - start);
        start = bench::threadCpuMs();
        bareRows[0]->setText(QStringLiteral("\u25CB No session detected"));
        bareRows[1]->setText(QStringLiteral("Last added: Mix.wav \u2192 Masters"));
        bareRows[1]->setVisible(i % 2 == 0);
        bareRefresh.push_back(bench::threadCpuMs() - start);
        QCoreApplication::processEvents();
    }
    const double refreshMs = bench::median(refresh);
    const double bareMs = bench::median(bareRefresh);
    std::printf("menu refresh: %.3f ms main-thread CPU; bare QMenu rows: %.3f ms; ratio %.1fx\n", refreshMs, bareMs,
                bareMs > 0 ? refreshMs / bareMs : 0.0);
    bench::Goals goals;
    goals.atMost("menu refresh", refreshMs, 5.0, " ms");

    // The bare window first (its first showing also loads what every window needs), then the
    // preferences window.
    QWidget plain;
    plain.setWindowTitle(QStringLiteral("Bare window"));
    QLabel label(QStringLiteral("Corvena Connect"), &plain);
    auto start = Clock::now();
    plain.show();
    waitUntilExposed(plain);
    const double plainFirst = msSince(start);
    std::vector<double> plainLater;
    for (int i = 0; i < 20; ++i) {
        plain.hide();
        QCoreApplication::processEvents();
        start = Clock::now();
        plain.show();
        waitUntilExposed(plain);
        plainLater.push_back(msSince(start));
    }
    plain.hide();

    QWidget* window = topLevelTitled(QStringLiteral("Corvena Connect"));
    double first = 0;
    if (window == nullptr || !window->isVisible()) {
        start = Clock::now();
        manager.openPreferences();
        window = topLevelTitled(QStringLiteral("Corvena Connect"));
        if (window == nullptr) {
            std::fprintf(stderr, "the preferences window did not open\n");
            return 1;
        }
        waitUntilExposed(*window);
        first = msSince(start);
    } else {
        std::printf("(no tray: the window opened at start; its first opening is not measured)\n");
    }
    std::vector<double> later, drawing;
    for (int i = 0; i < 20; ++i) {
        window->hide();
        QCoreApplication::processEvents();
        start = Clock::now();
        manager.openPreferences();
        drawing.push_back(msSince(start));
        waitUntilExposed(*window);
        later.push_back(msSince(start));
    }
    window->hide();
    std::printf("preferences window: first %.1f ms, later %.1f ms, of which "
                "building and drawing the content %.1f ms\n",
                first, bench::median(later), bench::median(drawing));
    std::printf("bare QWidget window: first %.1f ms, later %.1f ms; ratios %.1fx first, %.1fx later\n", plainFirst,
                bench::median(plainLater), plainFirst > 0 ? first / plainFirst : 0.0,
                bench::median(plainLater) > 0 ? bench::median(later) / bench::median(plainLater) : 0.0);
    if (first > 0) {
        goals.atMost("preferences window first opening / bare window", first / plainFirst, 2.0, "x");
    }
    goals.atMost("preferences window later opening / bare window", bench::median(later) / bench::median(plainLater),
                 1.5, "x");

    // Idle: the built app (update check due, then done) and the minimal tray app, one after the
    // other, on this desktop.
    bench::Idle peer;
    {
        bench::Child child({CC_PEER_EXECUTABLE});
        peer = bench::measureIdle(child.pid(), idleSeconds);
    }
    std::printf("idle %.0f s: minimal Qt tray app %ld kB RSS, %.3f wake-ups/s\n", idleSeconds, peer.rssKb,
                peer.wakeupsPerSecond);
    for (const bool due : {true, false}) {
        bench::setUpdateCheckDue(settingsFile, due);
        bench::Child child({CC_APP_EXECUTABLE});
        const auto app = bench::measureIdle(child.pid(), idleSeconds);
        const char* name = due ? "app, update check due" : "app, update check done";
        const double ratio = peer.rssKb > 0 ? static_cast<double>(app.rssKb) / static_cast<double>(peer.rssKb) : 0.0;
        std::printf("idle %.0f s: %s: %ld kB RSS (%.2fx the minimal app), %.3f wake-ups/s\n", idleSeconds, name,
                    app.rssKb, ratio, app.wakeupsPerSecond);
        goals.atMost(std::string(name) + ": RSS / minimal tray app", ratio, 1.15, "x");
        goals.atMost(std::string(name) + ": wake-ups", app.wakeupsPerSecond, 0.15, "/s");
    }
    std::fflush(stdout);
    std::_Exit(goals.result());
}
