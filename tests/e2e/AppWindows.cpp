#include "e2e/AppWindows.h"

#include "Support/QtEventLoop.h"

#include <cstdlib>
#include <sstream>

namespace cc::e2e {

std::optional<Geometry> geometryOf(const HeadlessDesktop& desktop, const std::string& windowId)
{
    const auto [status, out] =
        desktop.run("xdotool", {"getwindowgeometry", "--shell", QString::fromStdString(windowId)});
    if (status != 0) {
        return std::nullopt;
    }
    Geometry geometry;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        if (key == "X")
            geometry.x = value;
        if (key == "Y")
            geometry.y = value;
        if (key == "WIDTH")
            geometry.width = value;
        if (key == "HEIGHT")
            geometry.height = value;
    }
    return geometry;
}

std::optional<Geometry> appWindow(const HeadlessDesktop& desktop, const std::function<bool(const Geometry&)>& fits)
{
    const auto [status, out] = desktop.run("xdotool", {"search", "--onlyvisible", "--classname", "corvena-connect"});
    std::istringstream ids(out);
    std::string id;
    while (status == 0 && std::getline(ids, id)) {
        const auto geometry = geometryOf(desktop, id);
        if (geometry && fits(*geometry)) {
            return geometry;
        }
    }
    return std::nullopt;
}

std::optional<Geometry> trayIcon(const HeadlessDesktop& desktop)
{
    return appWindow(desktop, [](const Geometry& g) { return g.width > 0 && g.width <= 64 && g.height <= 64; });
}

bool menuIsOpen(const HeadlessDesktop& desktop)
{
    return appWindow(desktop, [](const Geometry& g) { return g.height > 64 && g.width != 480; }).has_value();
}

std::string activeWindow(const HeadlessDesktop& desktop)
{
    auto [status, out] = desktop.run("xdotool", {"getactivewindow"});
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return status == 0 ? out : std::string();
}

bool type(const HeadlessDesktop& desktop, const QStringList& keys)
{
    return desktop.run("xdotool", QStringList{"key", "--delay", "60"} + keys).first == 0;
}

bool openMenu(const HeadlessDesktop& desktop, const Geometry& icon)
{
    const QString x = QString::number(icon.x + icon.width / 2);
    const QString y = QString::number(icon.y + icon.height / 2);
    return desktop.run("xdotool", {"mousemove", x, y, "click", "1"}).first == 0
        && testsupport::waitUntil([&] { return menuIsOpen(desktop); }, 15s);
}

} // namespace cc::e2e
