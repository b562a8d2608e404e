#pragma once

#include "e2e/HeadlessDesktop.h"

#include <QProcess>

#include <string>
#include <vector>

namespace cc::e2e {

// One accessible object of an application, as a screen reader finds it.
struct Accessible {
    int depth = 0;
    std::string role;
    std::string name; // a label's name is its text, line breaks included
    std::string description;
    bool focused = false;
    std::string labelledBy;
};

// The accessibility bus for the desktop's session and a reader's script (AT-SPI, as Orca
// reads). Applications started after it are read when QT_LINUX_ACCESSIBILITY_ALWAYS_ON is 1 in
// their environment.
class ScreenReader {
public:
    explicit ScreenReader(const HeadlessDesktop& desktop);
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    bool ready() const { return ready_; }

    // The accessible objects of the application named `application` as the reader finds them
    // now; none when it finds no such application.
    std::vector<Accessible> read(const std::string& application) const;

private:
    const HeadlessDesktop& desktop_;
    QProcess launcher_;
    bool ready_ = false;
};

// A field of a reader's script's line as it was: the scripts write a line break in a name as
// "\n" and a backslash as "\\".
std::string unescaped(const std::string& field);

// The names of the objects of `role`, in the order found.
std::vector<std::string> namesOf(const std::vector<Accessible>& found, const std::string& role);

} // namespace cc::e2e
