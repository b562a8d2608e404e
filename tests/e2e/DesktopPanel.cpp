#include "e2e/DesktopPanel.h"

#include "e2e/XcbReply.h"
#include "Support/QtEventLoop.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace cc::e2e {

using testsupport::processEventsFor;
using testsupport::waitUntil;

std::optional<QImage> screenArea(const HeadlessDesktop& desktop, const Geometry& area)
{
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(desktop.display().toUtf8().constData(), nullptr), &xcb_disconnect);
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c) != 0) {
        return std::nullopt;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto image = xcbReply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(area.x), static_cast<int16_t>(area.y),
                      static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height), 0xffffffffU),
        nullptr));
    if (!image || xcb_get_image_data_length(image.get()) != area.width * area.height * 4) {
        return std::nullopt;
    }
    return QImage(xcb_get_image_data(image.get()), area.width, area.height, area.width * 4, QImage::Format_RGB32)
        .copy();
}

double luminance(const QColor& color)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.red()) + 0.7152 * channel(color.green()) + 0.0722 * channel(color.blue());
}

double contrast(double a, double b)
{
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

double inkContrast(const QImage& icon, const QColor& panel)
{
    const double background = luminance(panel);
    double best = 1.0;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            best = std::max(best, contrast(luminance(icon.pixelColor(x, y)), background));
        }
    }
    return best;
}

QRect drawnOn(const QImage& image, const QColor& panel)
{
    QRect drawn;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (contrast(luminance(image.pixelColor(x, y)), luminance(panel)) > 1.3) {
                drawn |= QRect(x, y, 1, 1);
            }
        }
    }
    return drawn;
}

DrawnOver drawnOver(const QImage& before, const QImage& after)
{
    DrawnOver drawn;
    if (before.size() != after.size()) {
        return drawn;
    }
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            const double apart = contrast(luminance(after.pixelColor(x, y)), luminance(before.pixelColor(x, y)));
            if (apart > 1.3) {
                drawn.bounds |= QRect(x, y, 1, 1);
                drawn.contrast = std::max(drawn.contrast, apart);
            }
        }
    }
    if (drawn.bounds.isEmpty()) {
        return drawn;
    }
    int unchanged = 0;
    for (int y = drawn.bounds.top(); y <= drawn.bounds.bottom(); ++y) {
        for (int x = drawn.bounds.left(); x <= drawn.bounds.right(); ++x) {
            unchanged += after.pixel(x, y) == before.pixel(x, y) ? 1 : 0;
        }
    }
    drawn.isGlyph = unchanged * 3 >= drawn.bounds.width() * drawn.bounds.height();
    return drawn;
}

DesktopPanel::DesktopPanel(HeadlessDesktop& desktop) : desktop_(desktop)
{
}

DesktopPanel::~DesktopPanel()
{
    for (auto process = processes_.rbegin(); process != processes_.rend(); ++process) {
        stopProcess(**process, 3s);
    }
}

QProcess& DesktopPanel::start(const QString& program, const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(desktop_.environment());
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(program, arguments);
    if (!process->waitForStarted(5000)) {
        error_ = program.toStdString() + " did not start";
    }
    processes_.push_back(std::move(process));
    return *processes_.back();
}

bool DesktopPanel::waitForWindowOfClass(const QString& windowClass)
{
    const bool shown = waitUntil(
        [&] {
            const auto [status, out] = desktop_.run("xdotool", {"search", "--onlyvisible", "--class", windowClass});
            return status == 0 && !out.empty();
        },
        20s);
    if (!shown && error_.empty()) {
        error_ = windowClass.toStdString() + " showed no window";
        return false;
    }
    std::optional<QImage> shot;
    std::optional<QImage> previous;
    waitUntil(
        [&] {
            processEventsFor(300ms);
            previous = shot;
            shot = screenArea(desktop_, strip());
            return shot && previous == shot;
        },
        10s);
    if (!shot) {
        error_ = "the screen could not be read";
        return false;
    }
    std::map<QRgb, int> counts;
    for (int y = 0; y < shot->height(); ++y) {
        for (int x = 0; x < shot->width(); ++x) {
            ++counts[shot->pixel(x, y)];
        }
    }
    picture_ = *shot;
    background_ = QColor(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                             return a.second < b.second;
                         })->first);
    return true;
}

XfcePanel::XfcePanel(HeadlessDesktop& desktop, double shade) : DesktopPanel(desktop)
{
    desktop.setEnvironment("XDG_CURRENT_DESKTOP", "XFCE");
    const auto folder = desktop.configHome() / "xfce4/xfconf/xfce-perchannel-xml";
    std::filesystem::create_directories(folder);
    const std::string value = std::to_string(shade);
    std::ofstream(folder / "xfce4-panel.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<channel name=\"xfce4-panel\" version=\"1.0\">\n"
           "<property name=\"configver\" type=\"int\" value=\"2\"/>\n"
           "<property name=\"panels\" type=\"array\"><value type=\"int\" value=\"1\"/>\n"
           "<property name=\"dark-mode\" type=\"bool\" value=\""
        << (shade < 0.5 ? "true" : "false")
        << "\"/>\n"
           "<property name=\"panel-1\" type=\"empty\">\n"
           "<property name=\"position\" type=\"string\" value=\"p=6;x=0;y=0\"/>\n"
           "<property name=\"length\" type=\"uint\" value=\"100\"/>\n"
           "<property name=\"position-locked\" type=\"bool\" value=\"true\"/>\n"
           "<property name=\"size\" type=\"uint\" value=\"28\"/>\n"
           "<property name=\"background-style\" type=\"uint\" value=\"1\"/>\n"
           "<property name=\"background-rgba\" type=\"array\"><value type=\"double\" value=\""
        << value << "\"/><value type=\"double\" value=\"" << value << "\"/><value type=\"double\" value=\"" << value
        << "\"/><value type=\"double\" value=\"1\"/></property>\n"
           "<property name=\"plugin-ids\" type=\"array\"><value type=\"int\" value=\"1\"/></property>\n"
           "</property></property>\n"
           "<property name=\"plugins\" type=\"empty\"><property name=\"plugin-1\" type=\"string\" "
           "value=\"systray\"/></property>\n</channel>\n";
    start("/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd");
    start("xfce4-panel");
    if (ready()) {
        waitForWindowOfClass("xfce4-panel"); // its tray registered on the bus meanwhile
    }
}

LxqtPanel::LxqtPanel(HeadlessDesktop& desktop, double shade) : DesktopPanel(desktop)
{
    desktop.setEnvironment("XDG_CURRENT_DESKTOP", "LXQt");
    desktop.setEnvironment("XDG_CONFIG_DIRS", "/etc/xdg:/usr/share");
    const auto folder = desktop.configHome() / "lxqt";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "lxqt.conf") << "[General]\ntheme=" << (shade < 0.5 ? "dark" : "light") << "\n";
    std::ofstream(folder / "panel.conf") << "panels=panel1\n\n[panel1]\nplugins=statusnotifier\nposition=Top\n"
                                            "panelSize=28\niconSize=22\nlineCount=1\n\n"
                                            "[statusnotifier]\ntype=statusnotifier\n";
    start("lxqt-panel");
    if (ready()) {
        waitForWindowOfClass("lxqt-panel"); // its status notifier host registered on the bus meanwhile
    }
}

} // namespace cc::e2e
