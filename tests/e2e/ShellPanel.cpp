/*
 * Gives a shell the session it needs, then runs it in a mount namespace of its own. The
 * constructor checks for root, sets the environment and brings dconf up on the session bus, in
 * that order. After that, setSetting writes keys and startShell launches the shell, so settings
 * meant for its start have to come first. A step that fails here leaves its reason in error_.
 */
#include "e2e/ShellPanel.h"

#include "Support/QtEventLoop.h"

#include <unistd.h>

namespace cc::e2e {

using testsupport::waitUntil;

namespace {

// Run by sh in the shell's mount namespace: "$@" is the shell and its arguments. A SIGTERM
// ends the shell first, then its system bus.
constexpr const char* privateSystemScript = R"(
if [ -d /run/systemd ]; then mount -t tmpfs -o mode=0755 tmpfs /run/systemd || exit 125; fi
mkdir -p /run/dbus && mount -t tmpfs -o mode=0755 tmpfs /run/dbus || exit 125
dbus-daemon --system --nofork --nopidfile &
bus=$!
tries=0
until [ -S /run/dbus/system_bus_socket ]; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ]; then kill -TERM $bus; exit 125; fi
    sleep 0.05
done
"$@" &
shell=$!
trap 'kill -TERM $shell 2>/dev/null' TERM INT
status=0
while kill -0 $shell 2>/dev/null; do wait $shell; status=$?; done
kill -TERM $bus 2>/dev/null
wait $bus
exit $status
)";

} // namespace

ShellPanel::ShellPanel(HeadlessDesktop& desktop) : DesktopPanel(desktop)
{
    if (::geteuid() != 0) {
        error_ = "the shell's mount namespace (its own system bus, logind hidden) takes root";
        return;
    }
    desktop.setEnvironment("LIBGL_ALWAYS_SOFTWARE", "1");
    desktop.setEnvironment("GSETTINGS_BACKEND", "dconf");
    start("/usr/libexec/dconf-service");
    if (ready() && !waitForBusName("ca.desrt.dconf", 10s)) {
        error_ = "dconf's service did not come up";
    }
}

bool ShellPanel::waitForBusName(const QString& name, std::chrono::milliseconds timeout)
{
    return waitUntil(
        [&] {
            // The bus answers `boolean false` with exit status 0 for a name nobody owns, so both
            // the status and the printed text have to be checked.
            const auto [status, out] = desktop_.run("dbus-send",
                                                    {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                                     "org.freedesktop.DBus.NameHasOwner", "string:" + name});
            return status == 0 && out.find("boolean true") != std::string::npos;
        },
        timeout);
}

bool ShellPanel::setSetting(const QString& schema, const QString& key, const QString& value)
{
    if (!ready()) {
        return false;
    }
    if (desktop_.run("gsettings", {"set", schema, key, value}).first != 0) {
        error_ = "gsettings could not set " + (schema + " " + key).toStdString();
        return false;
    }
    return true;
}

QProcess& ShellPanel::startShell(const QString& program, const QStringList& arguments)
{
    desktop_.stopWindowManager();
    // `private` propagation keeps the script's tmpfs mounts out of the machine's own namespace.
    // The second `sh` becomes the script's $0; without it `program` would be taken for $0 and be
    // missing from "$@".
    return start("unshare",
                 QStringList{"--mount", "--propagation", "private", "--", "sh", "-c",
                             QString::fromLatin1(privateSystemScript), "sh", program}
                     + arguments);
}

} // namespace cc::e2e
