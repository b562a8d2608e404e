#pragma once

#include "Platform/Linux/Desktop/ViewColors.h"

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QDBusServiceWatcher;
class QSocketNotifier;
struct xcb_connection_t;

namespace cc::platform::linux_backend {

// The foreground colour a tray manager asks its icons to use: the first three of the twelve
// 16-bit values of _NET_SYSTEM_TRAY_COLORS (format 32). Absent when the property is not of
// that shape.
std::optional<QColor> trayForegroundColor(const std::vector<std::uint32_t>& values, int format);

// The median luminance of an image's opaque pixels; absent for an image without any.
std::optional<double> medianLuminance(const QImage& image);

// The colour to draw a tray symbol in: the tray's own foreground when it gives one; else
// light or dark, whichever stands out more against the panel's luminance; else `fallback`.
QColor trayIconColor(const std::optional<QColor>& trayForeground, const std::optional<double>& panelLuminance,
                     const QColor& fallback);

// The widest of the strips the work area (_NET_WORKAREA) leaves along the edges of the screen:
// where a panel that the window manager draws itself sits (GNOME Shell's, Cinnamon's), which
// has no window of its own. Absent when the work area leaves no edge free or lies off the screen.
std::optional<QRect> panelStrip(const QRect& screen, const QRect& workArea);

// Whether the StatusNotifierItem hosts of the desktop named by `currentDesktop` (as
// XDG_CURRENT_DESKTOP names it: a colon-separated list) draw a symbolic icon named by the item
// in the panel's colours. Plasma (its colour scheme's stylesheet), GNOME's extension and Xfce's
// tray (GTK's symbolic recolouring) do. Cinnamon's watcher hands its applet the symbolic SVG's
// path when the icon is not in the system theme, which the applet draws as nothing; MATE's and
// LXQt's panels draw the SVG in the grey it was drawn in, which a light panel hides, and so do
// sway's bars (waybar through GTK's default symbolic grey, without the bar's own colours).
// Those get our pixels alone, in a colour picked against the panel.
bool hostRecoloursSymbolicNames(const char* currentDesktop);

// Whether the desktop has a tray now, and which kind: a StatusNotifierItem host on the session
// bus (the org.kde.StatusNotifierWatcher name, with a host registered) or an XEmbed tray
// manager owning the screen's _NET_SYSTEM_TRAY_S<n> selection. Told of changes by the bus's
// owner-change signals and by X events (the manager's MANAGER announcement on the root window,
// the destruction of its window), never by polling. Main thread.
class TrayPresence {
public:
    TrayPresence();
    ~TrayPresence();
    TrayPresence(const TrayPresence&) = delete;
    TrayPresence& operator=(const TrayPresence&) = delete;

    bool hasStatusNotifierHost() const { return statusNotifierHost_; }
    // Whether the bus has answered whether a StatusNotifierItem host is there: asked when made,
    // never waited for; until then a host may be there.
    bool statusNotifierHostKnown() const { return statusNotifierHostKnown_; }
    bool hasXEmbedManager() const { return manager_ != 0; }
    // A tray, or perhaps one, while the bus's first answer is on its way.
    bool hasTray() const { return hasStatusNotifierHost() || hasXEmbedManager() || !statusNotifierHostKnown_; }

    // The XEmbed tray's foreground colour (_NET_SYSTEM_TRAY_COLORS), when it sets a valid one.
    std::optional<QColor> trayForeground() const { return trayForeground_; }
    // The median luminance of the screen within `area` (root coordinates), or of the panel (a
    // dock window, else the tray manager's window, else the strip the work area leaves free)
    // when `area` is empty; absent without an X display or a tray.
    std::optional<double> panelLuminance(const QRect& area = {});

    // Asks the bus again whether a StatusNotifierItem host is there (as Qt does, once, when it
    // makes its first tray icon), without waiting: once the answer is in (or a second without
    // one), the listeners are told if it changed, then `then` runs.
    void checkStatusNotifierHost(std::function<void()> then);

    // `listener` is called after every change of the answers above; the returned number ends it.
    int addListener(std::function<void()> listener);
    void removeListener(int id);

private:
    class BusContext;

    void connectX11();
    void readXEvents();
    void findManager();
    void readTrayColors();
    void askStatusNotifierHost(std::function<void()> then);
    void changed();
    void readQueuedEventsLater();
    std::optional<double> sampleLuminance(const QRect& area) const;
    std::optional<QRect> windowArea(std::uint32_t window) const;
    std::optional<QRect> panelArea() const;
    std::optional<QRect> workArea() const;

    // The session bus side.
    std::unique_ptr<QDBusServiceWatcher> watcher_;
    std::unique_ptr<BusContext> busContext_;
    bool statusNotifierHost_ = false;
    bool statusNotifierHostKnown_ = false;
    static constexpr int answerTimeoutMs = 1000;

    // The X side, on a connection of its own.
    xcb_connection_t* connection_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::uint32_t root_ = 0;
    QRect screen_;
    std::uint32_t selectionAtom_ = 0;
    std::uint32_t managerAtom_ = 0;
    std::uint32_t colorsAtom_ = 0;
    std::uint32_t clientListAtom_ = 0;
    std::uint32_t windowTypeAtom_ = 0;
    std::uint32_t dockAtom_ = 0;
    std::uint32_t workAreaAtom_ = 0;
    std::uint32_t manager_ = 0; // the selection owner's window, 0 for none
    std::optional<QColor> trayForeground_;
    bool readPosted_ = false;

    std::map<int, std::function<void()>> listeners_;
    int nextListener_ = 1;
};

} // namespace cc::platform::linux_backend
