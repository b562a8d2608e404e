/*
 * Starts a real desktop panel on a headless X display, measures what is drawn on it, and works the
 * tray menu with the pointer and keyboard. Each panel constructor sets environment variables and
 * writes settings before it starts the programs that read them, then waits for the panel's window;
 * the base class then keeps a steady picture and its commonest colour. The pixel functions share
 * one contrast measure. Menus are read through a script that clickIcon restarts before its click,
 * so shownMenu depends on that reader still running. A start-up step that fails leaves its reason
 * in error_, which ready() tests.
 */
#include "e2e/DesktopPanel.h"

#include "e2e/XcbReply.h"
#include "Support/QtEventLoop.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <utility>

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
    // Coordinates are relative to the root window of the first screen. The X server refuses an
    // area that reaches beyond the root, so such a request ends as a missing reply and an empty
    // result.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto image = xcbReply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(area.x), static_cast<int16_t>(area.y),
                      static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height), 0xffffffffU),
        nullptr));
    // The image below is built on four bytes per pixel with no row padding. A reply of another
    // length, as from a screen of another depth, would be read wrongly or past its end, so it is
    // refused.
    if (!image || xcb_get_image_data_length(image.get()) != area.width * area.height * 4) {
        return std::nullopt;
    }
    // This QImage constructor only borrows the reply's buffer, which is freed on return; copy()
    // gives the caller pixels of its own.
    return QImage(xcb_get_image_data(image.get()), area.width, area.height, area.width * 4, QImage::Format_RGB32)
        .copy();
}

double luminance(const QColor& color)
{
    // Undoes the sRGB curve for one channel: 0 gives 0, 255 gives 1. The weights below add up to
    // 1, so a grey of 128 has a luminance of about 0.216, not one half.
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.red()) + 0.7152 * channel(color.green()) + 0.0722 * channel(color.blue());
}

double contrast(double a, double b)
{
    // The order of the arguments does not matter and the result is at least 1: equal luminances
    // give 1, black and white give 1.05 / 0.05 = 21. The 0.05 also keeps the divisor above zero
    // for black.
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
            // The limit of 1.3 lets slight shading pass as panel. On a black panel a pixel counts
            // above a luminance of 0.015 (grey 33 does, grey 32 does not); on a white one, below
            // about 0.758.
            if (contrast(luminance(image.pixelColor(x, y)), luminance(panel)) > 1.3) {
                drawn |= QRect(x, y, 1, 1);
            }
        }
    }
    return drawn;
}

DrawnOver drawnOver(const QImage& before, const QImage& after, const QImage* gone)
{
    DrawnOver drawn;
    // Pictures of different sizes cannot be compared pixel by pixel; the caller gets the same
    // result as for nothing drawn: empty bounds, contrast 1, no glyph.
    if (before.size() != after.size() || (gone != nullptr && gone->size() != after.size())) {
        return drawn;
    }
    const int width = after.width();
    const int height = after.height();
    const auto apartAt = [](const QImage& a, const QImage& b, int x, int y) {
        return contrast(luminance(a.pixelColor(x, y)), luminance(b.pixelColor(x, y)));
    };
    // One flag per pixel, row after row. The steps below only ever clear flags, so what is left at
    // the end is what was drawn.
    std::vector<char> changed(static_cast<std::size_t>(width) * height, 0);
    const auto at = [width](int x, int y) { return static_cast<std::size_t>(y) * width + x; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            changed[at(x, y)] =
                apartAt(after, before, x, y) > 1.3 && (gone == nullptr || apartAt(after, *gone, x, y) > 1.3) ? 1 : 0;
        }
    }
    // A panel that makes room for a new item moves the items beside it: a changed pixel that
    // shows what the panel showed a fixed distance away (three in a row) was moved, not drawn.
    const auto movedBy = [&](int x, int y, int shift) {
        // A positive shift means moved to the right: with x = 50 and shift = 10, columns 49 to 51
        // of `after` must equal columns 39 to 41 of `before` exactly. A neighbour outside the
        // picture fails the test, so a flag in the first or last column is never cleared.
        for (int dx = -1; dx <= 1; ++dx) {
            const int to = x + dx;
            const int from = to - shift;
            if (to < 0 || to >= width || from < 0 || from >= width || after.pixel(to, y) != before.pixel(from, y)) {
                return false;
            }
        }
        return true;
    };
    // The items on either side may move by different distances (a clock centred in its own
    // slot): a few distances, each taken while it explains more than a speck.
    for (int round = 0; round < 4; ++round) {
        int bestShift = 0;
        int bestMoved = 0;
        for (int shift = -64; shift <= 64; ++shift) {
            int moved = 0;
            // A shift of 0 is skipped because it can explain nothing: a flagged pixel differs from
            // the same pixel of `before` by definition.
            for (int y = 0; shift != 0 && y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    moved += changed[at(x, y)] != 0 && movedBy(x, y, shift) ? 1 : 0;
                }
            }
            // Only a larger count replaces the best, so of two equal shifts the one tried first,
            // the more negative, is kept.
            if (moved > bestMoved) {
                bestMoved = moved;
                bestShift = shift;
            }
        }
        // Fewer than 16 matching pixels may be chance, and clearing them could eat into the drawn
        // symbol. Every further round would find the same best shift, so the search ends.
        if (bestMoved < 16) {
            break;
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Flags can be cleared during the scan because movedBy compares the two pictures
                // and does not look at the flags. The next round then counts only what this shift
                // left unexplained.
                if (changed[at(x, y)] != 0 && movedBy(x, y, bestShift)) {
                    changed[at(x, y)] = 0;
                }
            }
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (changed[at(x, y)] != 0) {
                drawn.bounds |= QRect(x, y, 1, 1);
                drawn.contrast = std::max(drawn.contrast, apartAt(after, before, x, y));
            }
        }
    }
    if (drawn.bounds.isEmpty()) {
        return drawn;
    }
    int plain = 0;
    for (int y = drawn.bounds.top(); y <= drawn.bounds.bottom(); ++y) {
        for (int x = drawn.bounds.left(); x <= drawn.bounds.right(); ++x) {
            plain += changed[at(x, y)] == 0 ? 1 : 0;
        }
    }
    // Pixels cleared as moved count as plain too. For bounds of 22 by 22, 484 pixels, 162 plain
    // ones make a glyph (486 >= 484) and 161 do not (483).
    drawn.isGlyph = plain * 3 >= drawn.bounds.width() * drawn.bounds.height();
    return drawn;
}

DesktopPanel::DesktopPanel(HeadlessDesktop& desktop) : desktop_(desktop)
{
    // The accessibility bus before the panel, so that its menus can be read as a screen
    // reader reads them; Qt programs (the app too) join it only when told.
    desktop.setEnvironment("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    reader_ = std::make_unique<ScreenReader>(desktop);
    if (!reader_->ready()) {
        // The derived constructors still start their programs after this, but skip the wait for
        // the panel's window because ready() is already false.
        error_ = "the accessibility bus did not start";
    }
}

Geometry DesktopPanel::iconOnScreen(const QRect& drawnInStrip) const
{
    // From strip to screen coordinates: in a strip that begins at y = 756, a symbol drawn at y =
    // 11 lies at y = 767 on the screen.
    return {strip_.x + drawnInStrip.x(), strip_.y + drawnInStrip.y(), drawnInStrip.width(), drawnInStrip.height()};
}

bool DesktopPanel::clickIcon(const Geometry& icon, int button)
{
    // A reader that listened from before the click: it hears the menu open, and has kept
    // nothing of an earlier opening (a toolkit may change rows without telling: Qt does).
    if (!startMenuReader()) {
        return false;
    }
    // Moves to the middle of the icon and clicks in one xdotool run. True means that xdotool
    // succeeded, not that a menu opened; shownMenu tells that.
    return desktop_
               .run("xdotool",
                    {"mousemove", QString::number(icon.x + icon.width / 2), QString::number(icon.y + icon.height / 2),
                     "click", QString::number(button)})
               .first
        == 0;
}

bool DesktopPanel::startMenuReader()
{
    // The same QProcess object serves every reader, and it cannot start a program while one is
    // still running, so the old reader has to end first.
    if (menuReader_.state() != QProcess::NotRunning) {
        menuReader_.closeWriteChannel();
        stopProcess(menuReader_, 3s);
    }
    menuReader_.setProcessEnvironment(desktop_.environment());
    menuReader_.setStandardErrorFile(QProcess::nullDevice());
    menuReader_.start("/usr/bin/python3",
                      QStringList{QStringLiteral(CC_SOURCE_DIR) + "/tests/e2e/tools/atspi-menus.py"}
                          + menuReaderArguments_);
    // The first line must be "ready". Waiting for it keeps the caller from clicking before the
    // reader listens, and reading it here keeps it out of the first answer that shownMenu
    // collects.
    return menuReader_.waitForReadyRead(10000) && menuReader_.readLine().startsWith("ready");
}

namespace {

// The first menu of what the menu reader printed (the one heard last; any other, a submenu or
// one that showed before, is not read).
std::optional<ShownMenu> firstMenu(const std::vector<std::string>& lines)
{
    const auto place = [](const std::vector<std::string>& fields, std::size_t from) {
        return Geometry{std::atoi(fields[from].c_str()), std::atoi(fields[from + 1].c_str()),
                        std::atoi(fields[from + 2].c_str()), std::atoi(fields[from + 3].c_str())};
    };
    std::optional<ShownMenu> menu;
    bool first = false;
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) {
            fields.push_back(field);
        }
        // A row line has eight fields, a menu line six. Padding with empty strings keeps every
        // index below valid on a short line; a missing number then reads as 0.
        fields.resize(8);
        if (fields[0] == "menu") {
            // True only for the first menu line. A second one turns it false, so the rows after it
            // are dropped, as are rows that come before any menu.
            first = !menu;
            if (first) {
                menu = ShownMenu{unescaped(fields[1]), place(fields, 2), {}};
            }
        } else if (fields[0] == "row" && first) {
            // The fields are role, name, state, then x, y, width and height. Text is unescaped
            // only after the split, so an escaped tab in a name cannot break the line into more
            // fields.
            menu->rows.push_back({fields[1], unescaped(fields[2]), fields[3] == "enabled", place(fields, 4)});
        }
    }
    return menu;
}

} // namespace

std::optional<ShownMenu> DesktopPanel::shownMenu()
{
    if (menuReader_.state() != QProcess::Running) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    // The request is only queued here; with no event loop running, waitForReadyRead below is what
    // sends it.
    menuReader_.write("menus\n");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!menuReader_.canReadLine() && !menuReader_.waitForReadyRead(1000)) {
            continue;
        }
        while (menuReader_.canReadLine()) {
            std::string line = menuReader_.readLine().toStdString();
            // Without its newline the line can equal "end", and the last field of a row stays
            // clean.
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
            }
            if (line == "end") {
                // An answer of "end" alone means no menu shows, and firstMenu then returns
                // nothing.
                return firstMenu(lines);
            }
            lines.push_back(line);
        }
    }
    return std::nullopt;
}

bool DesktopPanel::chooseRow(const MenuRow& row)
{
    // Onto the row first, then the click once the menu has marked it.
    const QString x = QString::number(row.place.x + row.place.width / 2);
    const QString y = QString::number(row.place.y + row.place.height / 2);
    // If the pointer cannot be moved, the click is left out, since it would land on whatever lies
    // under the pointer.
    return desktop_.run("xdotool", {"mousemove", x, y}).first == 0
        && desktop_.run("xdotool", {"sleep", "0.3", "click", "1"}).first == 0;
}

bool DesktopPanel::closeMenu()
{
    return desktop_.run("xdotool", {"key", "Escape"}).first == 0;
}

std::optional<QImage> DesktopPanel::steadyPicture() const
{
    std::optional<QImage> shot;
    std::optional<QImage> previous;
    std::chrono::milliseconds unchanged{0};
    waitUntil(
        [&] {
            processEventsFor(300ms);
            previous = shot;
            shot = screenArea(strip());
            // Two failed reads compare equal, so a shot must exist to count. At the default of 300
            // ms two equal shots in a row are enough; the first has nothing to match and starts at
            // 0. After 10 s the last shot is returned even if the panel still changes.
            unchanged = shot && previous == shot ? unchanged + 300ms : 0ms;
            return unchanged >= steadyFor_;
        },
        10s);
    return shot;
}

std::optional<QImage> DesktopPanel::screenArea(const Geometry& area) const
{
    // The qualified name reaches the free function; without it the lookup would stop at this
    // member, which takes no desktop.
    return e2e::screenArea(desktop_, area);
}

std::vector<std::string> DesktopPanel::windowsTitled(const std::string& title) const
{
    return desktop_.windowsTitled(title);
}

std::optional<std::string> DesktopPanel::waitForWindow(const std::string& title,
                                                       std::chrono::milliseconds timeout) const
{
    return desktop_.waitForWindow(title, timeout);
}

bool DesktopPanel::pressKey(const std::string& windowId, const std::string& key) const
{
    return desktop_.pressKey(windowId, key);
}

DesktopPanel::~DesktopPanel()
{
    menuReader_.closeWriteChannel();
    stopProcess(menuReader_, 3s);
    // Last started, first stopped: the panel goes before the daemons it was started after. The
    // accessibility reader is a member and goes after this body has run.
    for (auto process = processes_.rbegin(); process != processes_.rend(); ++process) {
        stopProcess(**process, 3s);
    }
}

QProcess& DesktopPanel::start(const QString& program, const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    // The process gets the environment as it is now; a variable set on the desktop later does not
    // reach it, so constructors set theirs first.
    process->setProcessEnvironment(desktop_.environment());
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(program, arguments);
    if (!process->waitForStarted(5000)) {
        error_ = program.toStdString() + " did not start";
    }
    // Kept even when it did not start, so that the returned reference is valid. The vector holds
    // pointers, so later starts do not move the process.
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
    // A visible window may not have painted its contents yet, hence the wait for a steady picture.
    return takePicture();
}

bool DesktopPanel::takePicture()
{
    const std::optional<QImage> shot = steadyPicture();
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
    // The commonest colour is taken as the background, which holds while the strip is mostly
    // empty: a 22 by 22 symbol covers 484 of the 35,840 pixels in a strip of 1280 by 28.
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
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the daemon below starts. One value for red, green and blue makes a grey: a shade of
    // 0.2 writes 0.200000 three times and turns dark mode on. The size of 28 has to agree with the
    // height of strip_.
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
    // The top position and the panel size of 28 have to match the default strip_, or the pictures
    // would show another part of the screen.
    std::ofstream(folder / "panel.conf") << "panels=panel1\n\n[panel1]\nplugins=statusnotifier\nposition=Top\n"
                                            "panelSize=28\niconSize=22\nlineCount=1\n\n"
                                            "[statusnotifier]\ntype=statusnotifier\n";
    start("lxqt-panel");
    if (ready()) {
        waitForWindowOfClass("lxqt-panel"); // its status notifier host registered on the bus meanwhile
    }
}

PlasmaPanel::PlasmaPanel(HeadlessDesktop& desktop, double shade) : DesktopPanel(desktop)
{
    for (const auto& [name, value] : std::initializer_list<std::pair<QString, QString>>{
             {"XDG_CURRENT_DESKTOP", "KDE"},
             {"KDE_FULL_SESSION", "true"},
             {"KDE_SESSION_VERSION", "5"},
             {"QT_QUICK_BACKEND", "software"},
             {"LIBGL_ALWAYS_SOFTWARE", "1"},
             {"QT_XCB_FORCE_SOFTWARE_OPENGL", "1"},
         }) {
        desktop.setEnvironment(name, value);
    }
    const bool dark = shade < 0.5;
    std::ofstream(desktop.configHome() / "plasmarc") << "[Theme]\nname=" << (dark ? "breeze-dark" : "default") << "\n";
    std::ofstream(desktop.configHome() / "kdeglobals")
        << "[General]\nColorScheme=" << (dark ? "BreezeDark" : "BreezeLight") << "\n";
    start("/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd");
    start("kded5");
    // As startplasma does: the watcher lives in kded.
    const bool watcher = waitUntil(
        [&] {
            // kded5 may have started without being on the bus yet, so the call is repeated until
            // it succeeds. With --print-reply dbus-send waits for the answer, and its exit status
            // shows whether one came.
            return desktop
                       .run("dbus-send",
                            {"--session", "--print-reply", "--dest=org.kde.kded5", "/kded", "org.kde.kded5.loadModule",
                             "string:statusnotifierwatcher"})
                       .first
                == 0;
        },
        20s);
    if (!watcher) {
        error_ = "kded did not load the StatusNotifierWatcher";
        return;
    }
    start("plasmashell");
    // Its default panel: 44 pixels along the bottom of the screen.
    strip_ = {0, 800 - 44, 1280, 44};
    if (ready()) {
        waitForWindowOfClass("plasmashell");
    }
}

} // namespace cc::e2e
