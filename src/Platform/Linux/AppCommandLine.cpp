#include "Platform/Linux/AppCommandLine.h"

#include "BuildConfig.h"

#include <array>
#include <string_view>

namespace cc::platform::linux_backend {
namespace {

// The options QGuiApplication, QApplication and the xcb and wayland plugins read themselves,
// each with or without a second dash, and whether it takes the next argument as its value.
struct QtOption {
    std::string_view name;
    bool takesValue;
};
constexpr std::array qtOptions{
    QtOption{"platform", true},        QtOption{"platformpluginpath", true},
    QtOption{"platformtheme", true},   QtOption{"plugin", true},
    QtOption{"qwindowgeometry", true}, QtOption{"qwindowicon", true},
    QtOption{"qwindowtitle", true},    QtOption{"reverse", false},
    QtOption{"session", true},         QtOption{"style", true},
    QtOption{"stylesheet", true},      QtOption{"widgetcount", false},
    QtOption{"display", true},         QtOption{"geometry", true},
    QtOption{"title", true},           QtOption{"name", true},
    QtOption{"visual", true},          QtOption{"ncols", true},
    QtOption{"cmap", false},           QtOption{"nograb", false},
    QtOption{"dograb", false},         QtOption{"sync", false},
    QtOption{"testability", false},
};

const QtOption* findQtOption(std::string_view name)
{
    for (const auto& option : qtOptions) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

AppCommandLine refused(std::string line)
{
    AppCommandLine commandLine;
    commandLine.action = AppCommandLine::Action::refuse;
    commandLine.error = std::move(line) + " (see corvena-connect --help)";
    return commandLine;
}

} // namespace

AppCommandLine parseAppCommandLine(int argc, const char* const* argv)
{
    AppCommandLine commandLine;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            commandLine.action = AppCommandLine::Action::showHelp;
            return commandLine;
        }
        if (argument == "--version") {
            commandLine.action = AppCommandLine::Action::showVersion;
            return commandLine;
        }
        if (argument == "--verbose") {
            commandLine.verbose = true;
            continue;
        }
        // Qt's own debugger hook comes with its value after '='.
        if (argument.starts_with("-qmljsdebugger=") || argument.starts_with("--qmljsdebugger=")) {
            continue;
        }
        if (argument.size() < 2 || argument.front() != '-') {
            return refused("corvena-connect: unexpected argument \"" + std::string(argument) + "\"");
        }
        std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
        const QtOption* option = findQtOption(name);
        if (option == nullptr) {
            return refused("corvena-connect: unknown option \"" + std::string(argument) + "\"");
        }
        if (!option->takesValue) {
            continue;
        }
        if (i + 1 >= argc) {
            return refused("corvena-connect: option \"" + std::string(argument) + "\" needs a value");
        }
        const std::string value = argv[++i];
        if (name == "display") {
            commandLine.display = value;
        } else if (name == "platform") {
            commandLine.platform = value;
        }
    }
    return commandLine;
}

std::string appUsageText()
{
    return "usage: corvena-connect [--verbose] [Qt options]\n"
           "       corvena-connect --help | --version\n"
           "\n"
           "Copies new DAW bounces into your Corvena folders. Runs in the tray; started again,\n"
           "it shows the running app's preferences window.\n"
           "\n"
           "  --verbose         also log every decision (which DAW and session was found, each\n"
           "                    file ignored and why, each prompt and copy) on standard error\n"
           "  --help, -h        show this help and exit\n"
           "  --version         show the version and exit\n"
           "  -platform NAME    Qt's platform plugin (xcb, wayland, ...)\n"
           "  -display DISPLAY  the X display to use\n"
           "\n"
           "Other Qt options (-style, -platformtheme, ...) are passed on to Qt.\n"
           "The file-manager actions and the status report: corvena-connect-service --help.\n";
}

std::string appVersionText()
{
    return std::string("Corvena Connect ") + buildconfig::appVersion + "\n";
}

} // namespace cc::platform::linux_backend
