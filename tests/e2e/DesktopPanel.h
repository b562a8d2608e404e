#pragma once

#include "e2e/AppWindows.h"
#include "e2e/HeadlessDesktop.h"
#include "e2e/ScreenReader.h"

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QRect>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cc::e2e {

// What the screen shows in `area`.
std::optional<QImage> screenArea(const HeadlessDesktop& desktop, const Geometry& area);

// Relative luminance (sRGB) and the contrast ratio of two luminances.
double luminance(const QColor& color);
double contrast(double a, double b);

// The contrast of the icon's strongest ink against the panel's colour.
double inkContrast(const QImage& icon, const QColor& panel);

// Where something other than the panel's own colour is drawn in `image`; empty for nothing.
QRect drawnOn(const QImage& image, const QColor& panel);

// What was drawn over a panel: the pixels of `after` that stand apart from the same pixels of
// `before` (the panel alone) and, given `gone` (the panel once what was drawn went away
// again), from those too, so that what the panel changes by itself meanwhile (a clock) does
// not count, nor what it moved aside to make room (the pixels that show what the panel showed
// a fixed distance away); their bounds, the strongest contrast among them against `before`, and whether
// they make a symbol on the panel rather than a box (at least a third of the bounds still
// show the panel as it was).
struct DrawnOver {
    QRect bounds;
    double contrast = 1.0;
    bool isGlyph = false;
};
DrawnOver drawnOver(const QImage& before, const QImage& after, const QImage* gone = nullptr);

// One row of a menu as the panel shows it: its role ("menu item", "separator"), its text and
// whether it can be chosen, and where it is on the screen.
struct MenuRow {
    std::string role;
    std::string name;
    bool enabled = false;
    Geometry place;
};

// A menu open on the screen: the program that drew it (the panel, or the app itself), where it
// is and its rows, top to bottom.
struct ShownMenu {
    std::string drawnBy;
    Geometry place;
    std::vector<MenuRow> rows;
};

// A desktop's own panel across the top of the screen (28 pixels high) holding its tray, light
// or dark as each kind says, started in `desktop`'s environment with the desktop's name
// (XDG_CURRENT_DESKTOP) set there first, so that the app started after it meets that desktop
// as its users do. Everything it started stops when it goes away.
class DesktopPanel {
public:
    virtual ~DesktopPanel();
    DesktopPanel(const DesktopPanel&) = delete;
    DesktopPanel& operator=(const DesktopPanel&) = delete;
    // False (with the reason in `error()`) when the panel did not come up.
    bool ready() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // Where the panel is, its picture and its colour (the one it shows most), read from the
    // screen once it is up (before the app started).
    Geometry strip() const { return strip_; }
    QColor background() const { return background_; }
    const QImage& picture() const { return picture_; }
    // The panel as the screen shows it once it has stopped changing (within 10 s).
    std::optional<QImage> steadyPicture() const;

    // What differs from panel to panel in reaching the app's icon and its menu. The defaults
    // suit a panel on the X display whose menus a screen reader reads (GTK's with the
    // accessibility bridge, Qt's with QT_LINUX_ACCESSIBILITY_ALWAYS_ON, both set up here before
    // the panel starts); a panel that differs overrides them.
    //
    // Where the app's icon is on the screen, given what the panel drew in its strip for it.
    virtual Geometry iconOnScreen(const QRect& drawnInStrip) const;
    // Clicks the icon with the pointer, `button` 1 (left) or 3 (right), as a user does.
    virtual bool clickIcon(const Geometry& icon, int button);
    // The menu open now that opened since the last click on the icon, whoever drew it; absent
    // when none shows.
    virtual std::optional<ShownMenu> shownMenu();
    // Chooses `row` of the open menu with the pointer.
    virtual bool chooseRow(const MenuRow& row);
    // Closes the open menu as a user does (Escape).
    virtual bool closeMenu();

    // The screen, the app's windows and the keyboard as this desktop has them: by default the
    // desktop's X display (`screenArea` above and HeadlessDesktop's own), a Wayland desktop's
    // through its compositor.
    virtual std::optional<QImage> screenArea(const Geometry& area) const;
    virtual std::vector<std::string> windowsTitled(const std::string& title) const;
    virtual std::optional<std::string> waitForWindow(const std::string& title,
                                                     std::chrono::milliseconds timeout = 20s) const;
    virtual bool pressKey(const std::string& windowId, const std::string& key) const;

protected:
    explicit DesktopPanel(HeadlessDesktop& desktop);
    // Starts `program` in the desktop's environment and keeps it until the panel goes.
    QProcess& start(const QString& program, const QStringList& arguments = {});
    // Waits until a visible window of the class `windowClass` shows, then until the panel's
    // picture stops changing, and reads its colour.
    bool waitForWindowOfClass(const QString& windowClass);
    // (Re)starts the reader that hears menus open (`shownMenu`); false when it did not start.
    bool startMenuReader();
    // Waits until the panel's picture stops changing and reads its colour.
    bool takePicture();

    HeadlessDesktop& desktop_;
    std::string error_;
    Geometry strip_{0, 0, 1280, 28};
    // How long the panel's picture stays the same before it counts as steady.
    std::chrono::milliseconds steadyFor_{300};
    // What the menu reader is given after its script (atspi-menus.py tells what it takes).
    QStringList menuReaderArguments_;

private:
    std::unique_ptr<ScreenReader> reader_;
    QProcess menuReader_;
    QColor background_;
    QImage picture_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

// Xfce's panel holding only its tray (which hosts XEmbed icons and StatusNotifierItems both),
// with its settings daemon on the desktop's bus, painted in `shade` (0 to 1). A dark one is in the panel's dark mode, as
// Xfce's default panel is: the theme's dark colours, its symbolic icons drawn light.
class XfcePanel final : public DesktopPanel {
public:
    XfcePanel(HeadlessDesktop& desktop, double shade);
};

// LXQt's panel holding only its status notifier plug-in (StatusNotifierItems only), as
// `startlxqt` runs it, in LXQt's "dark" theme for a `shade` below one half, else its "light".
class LxqtPanel final : public DesktopPanel {
public:
    LxqtPanel(HeadlessDesktop& desktop, double shade);
};

// Plasma's desktop shell with its default panel along the bottom (its system tray a
// StatusNotifierItem host), with the activity manager and kded's StatusNotifierWatcher it needs,
// in the Breeze Dark plasma theme and colour scheme for a `shade` below one half, else Breeze.
class PlasmaPanel final : public DesktopPanel {
public:
    PlasmaPanel(HeadlessDesktop& desktop, double shade);
};

} // namespace cc::e2e
