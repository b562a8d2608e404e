#include "e2e/HeadlessDesktop.h"

#include "Support/PrivateSessionBus.h"
#include "Support/QtEventLoop.h"

#include <QCoreApplication>
#include <QSettings>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <xcb/xcb.h>

namespace cc::e2e {

namespace {

std::unique_ptr<QProcess> makeProcess(const QProcessEnvironment& environment)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Openbox stops managing windows when its standard input is a pipe nobody writes to.
    process->setStandardInputFile(QProcess::nullDevice());
    return process;
}

// Reads the first line the process prints on standard output.
std::optional<QString> firstLine(QProcess& process, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!process.canReadLine()) {
        if (process.state() == QProcess::NotRunning || std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        process.waitForReadyRead(100);
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

// Whether a system tray owns the display's tray selection (what applications look for).
bool trayOwnsSelection(const QString& display)
{
    xcb_connection_t* connection = xcb_connect(display.toUtf8().constData(), nullptr);
    bool owned = false;
    if (xcb_connection_has_error(connection) == 0) {
        const char* name = "_NET_SYSTEM_TRAY_S0";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        if (atom != nullptr) {
            xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
            owned = owner != nullptr && owner->owner != XCB_NONE;
            free(owner);
            free(atom);
        }
    }
    xcb_disconnect(connection);
    return owned;
}

} // namespace

void stopProcess(QProcess& process, std::chrono::milliseconds grace)
{
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(static_cast<int>(grace.count()))) {
        process.kill();
        process.waitForFinished(5000);
    }
}

HeadlessDesktop::HeadlessDesktop(bool withTray)
{
    std::filesystem::create_directories(configHome());
    std::filesystem::create_directories(runtimeDir());
    ::chmod(runtimeDir().c_str(), 0700);
    if (startBus() && startDisplay() && startWindowManager() && withTray && !startTray()) {
        error_ = "trayer did not start";
    }
}

HeadlessDesktop::~HeadlessDesktop()
{
    for (auto* process : {tray_.get(), windowManager_.get(), xvfb_.get()}) {
        if (process != nullptr) {
            stopProcess(*process, 3s);
        }
    }
}

std::filesystem::path HeadlessDesktop::userDefaultsFile() const
{
    return configHome() / "Corvena" / "Corvena Connect.conf";
}

void HeadlessDesktop::keepOffTheNetwork(QProcessEnvironment& environment)
{
    // The app's update check goes to a proxy on this machine that nothing answers (the discard
    // port), so that it fails at once and no test ever reaches the real update host; Qt does
    // not look the host up itself when it goes through a proxy.
    for (const char* name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
        environment.remove(name);
    }
    environment.insert("https_proxy", "http://127.0.0.1:9");
    environment.insert("HTTPS_PROXY", "http://127.0.0.1:9");
}

QProcessEnvironment HeadlessDesktop::environment() const
{
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SESSION_MANAGER", "XDG_SESSION_TYPE",
                             "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "XAUTHORITY"}) {
        environment.remove(name);
    }
    environment.insert("HOME", QString::fromStdString(home_.str()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(configHome().string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtimeDir().string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((home_.path() / ".local/share").string()));
    environment.insert("XDG_CACHE_HOME", QString::fromStdString((home_.path() / ".cache").string()));
    if (!display_.isEmpty()) {
        environment.insert("DISPLAY", display_);
    }
    if (!busAddress_.isEmpty()) {
        environment.insert("DBUS_SESSION_BUS_ADDRESS", busAddress_);
    }
    environment.insert(extraEnvironment_);
    keepOffTheNetwork(environment);
    return environment;
}

bool HeadlessDesktop::startBus()
{
    bus_ = std::make_unique<testsupport::PrivateSessionBus>();
    if (!bus_->error().isEmpty()) {
        error_ = bus_->error().toStdString();
        return false;
    }
    busAddress_ = bus_->address();
    return true;
}

bool HeadlessDesktop::startDisplay()
{
    xvfb_ = makeProcess(environment());
    xvfb_->start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
    const auto number = firstLine(*xvfb_, 15s);
    if (!number || number->isEmpty()) {
        error_ = "Xvfb did not start";
        return false;
    }
    display_ = ":" + *number;
    return true;
}

bool HeadlessDesktop::startWindowManager()
{
    windowManager_ = makeProcess(environment());
    windowManager_->setStandardOutputFile(QProcess::nullDevice());
    windowManager_->setStandardErrorFile(QProcess::nullDevice());
    windowManager_->start("openbox", {"--sm-disable"});
    // Ready once it manages a probe window (lists it in _NET_CLIENT_LIST): a window mapped
    // while it is still starting is never managed, nor shown.
    const bool ready = testsupport::waitUntil(
        [this] {
            QProcess probe;
            probe.setProcessEnvironment(environment());
            probe.start("xmessage", {"-title", "corvena-desktop-probe", "probe"});
            const bool managed = testsupport::waitUntil(
                [this] {
                    const auto ids = windowsTitled("corvena-desktop-probe");
                    if (ids.empty()) {
                        return false;
                    }
                    const auto hex = QString::number(QString::fromStdString(ids.front()).toULongLong(), 16);
                    const auto [status, out] = run("xprop", {"-root", "_NET_CLIENT_LIST"}, 2s);
                    return status == 0 && QString::fromStdString(out).contains("0x" + hex);
                },
                2s);
            stopProcess(probe, 1s);
            return managed;
        },
        20s);
    if (!ready) {
        error_ = "openbox did not start";
    }
    return ready;
}

void HeadlessDesktop::stopTray()
{
    if (tray_) {
        stopProcess(*tray_, 3s);
        tray_.reset();
    }
}

void HeadlessDesktop::stopWindowManager()
{
    if (windowManager_) {
        stopProcess(*windowManager_, 3s);
        windowManager_.reset();
    }
}

bool HeadlessDesktop::startTray(const std::string& tint)
{
    if (tray_ && tray_->state() == QProcess::Running) {
        return true;
    }
    tray_ = makeProcess(environment());
    tray_->setStandardOutputFile(QProcess::nullDevice());
    tray_->setStandardErrorFile(QProcess::nullDevice());
    QStringList arguments{"--edge", "top",          "--align", "right",    "--widthtype", "pixel",         "--width",
                          "120",    "--heighttype", "pixel",   "--height", "28",          "--SetDockType", "true"};
    if (tint.empty()) {
        arguments << "--transparent"
                  << "false";
    } else {
        arguments << "--transparent"
                  << "true"
                  << "--alpha"
                  << "0"
                  << "--tint" << QString::fromStdString(tint);
    }
    tray_->start("trayer", arguments);
    // Ready once its panel is mapped and it owns the tray selection.
    return testsupport::waitUntil(
        [this] {
            const auto [status, out] = run("xdotool", {"search", "--onlyvisible", "--class", "trayer"}, 2s);
            return status == 0 && !out.empty() && trayOwnsSelection(display_);
        },
        15s);
}

QString HeadlessDesktop::appExecutable()
{
    // The package check runs the scenarios against the installed app instead of the build's.
    const QString installed = qEnvironmentVariable("CC_APP_UNDER_TEST");
    return installed.isEmpty() ? QString::fromUtf8(CC_APP_EXECUTABLE) : installed;
}

std::unique_ptr<QProcess> HeadlessDesktop::launchApp(const QStringList& arguments) const
{
    if (!firstStart_ && !std::filesystem::exists(userDefaultsFile())) {
        std::filesystem::create_directories(userDefaultsFile().parent_path());
        std::ofstream(userDefaultsFile()).flush();
    }
    auto app = makeProcess(environment());
    app->setProcessChannelMode(QProcess::ForwardedChannels);
    app->start(appExecutable(), arguments);
    app->waitForStarted(10000);
    return app;
}

std::pair<int, std::string> HeadlessDesktop::run(const QString& program, const QStringList& arguments,
                                                 std::chrono::milliseconds timeout) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        process.waitForFinished(2000);
        return {-1, {}};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString()};
}

std::vector<std::string> HeadlessDesktop::windowsTitled(const std::string& title) const
{
    const auto [status, out] =
        run("xdotool", {"search", "--onlyvisible", "--name", QString::fromStdString("^" + title + "$")});
    std::vector<std::string> ids;
    if (status != 0) {
        return ids;
    }
    std::string line;
    for (char c : out) {
        if (c == '\n') {
            if (!line.empty()) {
                ids.push_back(line);
            }
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) {
        ids.push_back(line);
    }
    return ids;
}

std::optional<std::string> HeadlessDesktop::waitForWindow(const std::string& title,
                                                          std::chrono::milliseconds timeout) const
{
    std::optional<std::string> found;
    testsupport::waitUntil(
        [&] {
            const auto ids = windowsTitled(title);
            if (!ids.empty()) {
                found = ids.back();
            }
            return found.has_value();
        },
        timeout);
    return found;
}

bool HeadlessDesktop::waitForNoWindow(const std::string& title, std::chrono::milliseconds timeout) const
{
    return testsupport::waitUntil([&] { return windowsTitled(title).empty(); }, timeout);
}

bool HeadlessDesktop::focusWindow(const std::string& windowId) const
{
    // Typed keys go to the window holding the X input focus: activate until it does and the
    // window manager names it the active window (a busy one may not have handed it over yet),
    // and fail when it never does. The toolkit reads the focus change before any key typed
    // from then on: both come to it in the order the display server made them.
    const auto id = QString::fromStdString(windowId);
    const auto holds = [&](const QStringList& query) {
        const auto [status, out] = run("xdotool", query, 2s);
        return status == 0 && QString::fromStdString(out).trimmed() == id;
    };
    const auto focused = [&] { return holds({"getwindowfocus", "-f"}) && holds({"getactivewindow"}); };
    return testsupport::waitUntil(
        [&] {
            if (focused()) {
                return true;
            }
            run("xdotool", {"windowactivate", "--sync", id}, 2s);
            return focused();
        },
        10s);
}

bool HeadlessDesktop::pressKey(const std::string& windowId, const std::string& key) const
{
    if (!focusWindow(windowId)) {
        return false;
    }
    const auto [status, out] = run("xdotool", {"key", "--clearmodifiers", QString::fromStdString(key)});
    return status == 0;
}

bool HeadlessDesktop::sendKey(const std::string& windowId, const std::string& key) const
{
    const auto id = QString::fromStdString(windowId);
    run("xdotool", {"windowactivate", "--sync", id});
    const auto [status, out] = run("xdotool", {"key", "--window", id, QString::fromStdString(key)});
    return status == 0;
}

void HeadlessDesktop::setUserDefault(const QString& key, const QVariant& value) const
{
    std::filesystem::create_directories(userDefaultsFile().parent_path());
    QSettings settings(QString::fromStdString(userDefaultsFile().string()), QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

void HeadlessDesktop::writeSettings(const AppSettings& settings) const
{
    nlohmann::json folders = nlohmann::json::array();
    for (std::size_t i = 0; i < settings.folders.size(); ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "6F1C2B7E-2D4A-4C9B-8E21-%012zX", static_cast<std::size_t>(0x5A0B3C4D5E6F) + i);
        folders.push_back(
            {{"id", id}, {"name", settings.folders[i].name}, {"path", settings.folders[i].path.string()}});
    }
    nlohmann::json value = {{"corvenaFolders", folders}};
    if (settings.alwaysWatch) {
        value["alwaysWatchPath"] = settings.alwaysWatch->string();
    }
    if (settings.projectsRoot) {
        value["projectsRootPath"] = settings.projectsRoot->string();
    }
    setUserDefault(QStringLiteral("settingsStore_v1"), QByteArray::fromStdString(value.dump()));
}

} // namespace cc::e2e
