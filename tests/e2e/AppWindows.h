#pragma once

#include "e2e/HeadlessDesktop.h"

#include <QStringList>

#include <functional>
#include <optional>
#include <string>

namespace cc::e2e {

// Where a window is on the headless desktop, in root coordinates.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Geometry> geometryOf(const HeadlessDesktop& desktop, const std::string& windowId);

// The first of the app's visible windows that matches `fits`.
std::optional<Geometry> appWindow(const HeadlessDesktop& desktop, const std::function<bool(const Geometry&)>& fits);

// The app's tray icon: its small window, embedded in the tray's panel.
std::optional<Geometry> trayIcon(const HeadlessDesktop& desktop);

// The open tray menu: a window of the app below the panel, taller than the icon, narrower
// than the preferences window.
bool menuIsOpen(const HeadlessDesktop& desktop);

// The id of the window that has the keyboard focus; empty when none has.
std::string activeWindow(const HeadlessDesktop& desktop);

// Keys typed as a user types them (XTEST, to whichever window has the focus).
bool type(const HeadlessDesktop& desktop, const QStringList& keys);

// Clicks the icon and waits until the menu shows.
bool openMenu(const HeadlessDesktop& desktop, const Geometry& icon);

} // namespace cc::e2e
