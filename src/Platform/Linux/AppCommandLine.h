// The tray app's own command line, read before anything starts: --help and --version answer
// and end, --verbose switches the debug lines on, Qt's own options (-platform, -display, ...)
// are passed on to Qt, and anything else is refused in one line.
#pragma once

#include <optional>
#include <string>

namespace cc::platform::linux_backend {

struct AppCommandLine {
    enum class Action { run, showHelp, showVersion, refuse };
    Action action = Action::run;
    bool verbose = false;
    // Set when Qt is told on the command line where to draw (-display NAME, -platform NAME).
    std::optional<std::string> display;
    std::optional<std::string> platform;
    // For `refuse`: the one line that says why.
    std::string error;
};

AppCommandLine parseAppCommandLine(int argc, const char* const* argv);

// The usage text for --help, ending in a line end.
std::string appUsageText();

// The line --version prints, ending in a line end.
std::string appVersionText();

} // namespace cc::platform::linux_backend
