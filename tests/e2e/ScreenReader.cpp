/*
 * Starts the accessibility bus in a headless desktop's session and reads an application's
 * accessible objects through a Python script. The constructor launches the bus and records whether
 * it answered; a read then runs the script afresh and turns its tab-separated lines into records.
 * Names can be picked from such a list by role, with both spellings of the button role matching.
 */
#include "e2e/ScreenReader.h"

#include "Support/QtEventLoop.h"

#include <cstdlib>
#include <sstream>

namespace cc::e2e {

std::string unescaped(const std::string& field)
{
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size()) {
            text += field[i + 1] == 'n' ? '\n' : field[i + 1];
            // Skips the character just consumed, so an escaped backslash followed by n gives a
            // backslash and an n, not a line break.
            ++i;
        } else {
            text += field[i];
        }
    }
    return text;
}

ScreenReader::ScreenReader(const HeadlessDesktop& desktop) : desktop_(desktop)
{
    launcher_.setProcessEnvironment(desktop.environment());
    launcher_.setStandardOutputFile(QProcess::nullDevice());
    launcher_.setStandardErrorFile(QProcess::nullDevice());
    launcher_.start("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
    // A started process may not answer on the bus yet, so a GetAddress call must also succeed
    // within 10 seconds.
    ready_ = launcher_.waitForStarted(5000)
        && testsupport::waitUntil(
                 [&] {
                     return desktop_
                                .run("dbus-send",
                                     {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                      "org.a11y.Bus.GetAddress"})
                                .first
                         == 0;
                 },
                 10s);
}

ScreenReader::~ScreenReader()
{
    stopProcess(launcher_, 3s);
}

std::vector<Accessible> ScreenReader::read(const std::string& application) const
{
    const auto [status, out] = desktop_.run(
        "/usr/bin/python3",
        {QStringLiteral(CC_SOURCE_DIR) + "/tests/e2e/tools/atspi-controls.py", QString::fromStdString(application)},
        20s);
    std::vector<Accessible> found;
    // A failed script looks to the caller like an application with no objects.
    if (status != 0) {
        return found;
    }
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) {
            fields.push_back(field);
        }
        // getline yields no last field when a line ends in a tab, so an empty sixth field leaves
        // five; padding keeps the indexes below in range.
        fields.resize(6);
        found.push_back({std::atoi(fields[0].c_str()), fields[1], unescaped(fields[2]), unescaped(fields[3]),
                         fields[4] == "focused", unescaped(fields[5])});
    }
    return found;
}

namespace {

// A role as the reader names it: at-spi2-core 2.56 (Debian 13) says "button" where earlier ones
// (Debian 12's 2.46) say "push button".
std::string spelledAsNow(const std::string& role)
{
    return role == "push button" ? "button" : role;
}

} // namespace

std::vector<std::string> namesOf(const std::vector<Accessible>& found, const std::string& role)
{
    std::vector<std::string> names;
    for (const auto& object : found) {
        if (spelledAsNow(object.role) == spelledAsNow(role)) {
            names.push_back(object.name);
        }
    }
    return names;
}

} // namespace cc::e2e
