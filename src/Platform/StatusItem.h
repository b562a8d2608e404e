#pragma once

#include "Platform/Job.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cc::platform {

enum class TitleColor { menu, systemGreen, secondaryLabel };

// A run of a row's title drawn in one colour.
struct ColoredRun {
    std::string text;
    TitleColor color = TitleColor::menu;

    friend bool operator==(const ColoredRun&, const ColoredRun&) = default;
};

// One row of the status item's menu; handles are kept by the controller to change the row.
class MenuItem {
public:
    virtual ~MenuItem() = default;
    virtual void setTitle(const std::string& title) = 0;
    // The displayed title, run by run; the row's plain title becomes the runs' texts joined.
    virtual void setAttributedTitle(const std::vector<ColoredRun>& runs) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setHidden(bool hidden) = 0;
};

class Menu {
public:
    virtual ~Menu() = default;
    // `keyEquivalent` carries the command modifier; an empty action makes a row with no action.
    virtual MenuItem& addItem(const std::string& title, const std::string& keyEquivalent, Job action) = 0;
    virtual void addSeparator() = 0;
    // Called on the main thread before every opening.
    virtual void setWillOpenHandler(Job handler) = 0;
};

// The status item in the desktop's panel (a tray icon), with its menu.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    // The image of a named symbol, tinted to suit the panel; false when it cannot be made.
    virtual bool setSymbolImage(const std::string& symbolName, const std::string& accessibilityDescription) = 0;
    virtual Menu& menu() = 0;
};

class StatusBar {
public:
    virtual ~StatusBar() = default;
    // Whether the desktop shows status items at all (has a tray). When it does not, an item
    // can still be made but nobody sees it.
    virtual bool isAvailable() const = 0;
    virtual std::unique_ptr<StatusItem> makeStatusItem() = 0;
    // Called on the main thread when a tray appears or goes (a panel started after the app, or
    // restarted); `isAvailable` then answers anew. Items already made show in the new tray.
    virtual void setAvailabilityHandler(Job handler) = 0;
};

} // namespace cc::platform
