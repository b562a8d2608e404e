# Sourced by the README's commands: installs the Debian packages a command needs, and checks
# that it can write its build folder.
# cc_require_packages PKG...: installs the missing ones with apt-get when run as root, one line
# per step (apt's own output goes to a log shown only when it fails); otherwise prints the one
# command to run (with sudo, or su where sudo is absent) and exits.
cc_require_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages. Run this once, then run this command again:" >&2
        echo "  $(cc_as_root "apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}")" >&2
        cc_say_jackd_answer "${missing[@]}"
        exit 1
    fi
    # No question on the terminal; jackd2's one (realtime priority for the audio group) gets
    # its default answer, said below.
    export DEBIAN_FRONTEND=noninteractive
    cc_say_jackd_answer "${missing[@]}"
    local log
    log=$(mktemp)
    echo "Installing ${#missing[@]} Debian packages: ${missing[*]}"
    cc_apt_step "Updating the package lists" "$log" update || exit 1
    cc_apt_step "Downloading" "$log" install -y --no-install-recommends --download-only "${missing[@]}" || exit 1
    cc_apt_step "Unpacking and setting up" "$log" install -y --no-install-recommends "${missing[@]}" || exit 1
    rm -f "$log"
}

# cc_require_writable DIR: goes on when DIR (a build folder under the tree, made if missing) can
# be written; otherwise (a read-only tree, another user's) says in one line to copy the tree and
# exits.
cc_require_writable() {
    local probe=$1
    while [ ! -e "$probe" ]; do
        probe=$(dirname "$probe")
    done
    [ -d "$probe" ] && [ -w "$probe" ] && return 0
    echo "$(basename "$0") builds in $PWD/$1, which cannot be written here: copy the source folder" \
         "somewhere you can write without its builds (cp -a $(printf '%q' "$PWD") ~/corvena-connect &&" \
         "rm -rf ~/corvena-connect/build) and run it there." >&2
    exit 1
}

# cc_as_root COMMAND: COMMAND (a shell line) as a user without root runs it: through sudo, or su
# where a machine has no sudo (a fresh Debian given a root password at install).
cc_as_root() {
    local quoted=${1//\'/\'\\\'\'}
    if command -v sudo >/dev/null 2>&1; then
        echo "sudo sh -c '$quoted'"
    else
        echo "su -c '$quoted'"
    fi
}

# cc_say_jackd_answer PKG...: when jackd2 is among PKG, says which answer its installation
# question gets without asking and how to change it.
cc_say_jackd_answer() {
    local pkg
    for pkg in "$@"; do
        if [ "$pkg" = jackd2 ]; then
            echo "(jackd2 asks whether JACK may run with realtime priority; installed this way it" \
                 "keeps the default, no: 'dpkg-reconfigure jackd2' as root changes it.)" >&2
            return 0
        fi
    done
}

# cc_debian_release: the major version of this machine's Debian release (12, 13, ...); the
# newest layout known here (13) for a Debian without a version number (testing, unstable).
cc_debian_release() {
    local id="" version=""
    if [ -r /etc/os-release ]; then
        id=$(. /etc/os-release && echo "${ID:-}")
        version=$(. /etc/os-release && echo "${VERSION_ID:-}")
    fi
    version=${version%%.*}
    if [ "$id" = debian ] && [ -n "$version" ]; then
        echo "$version"
    else
        echo 13
    fi
}

# cc_apt_step TITLE LOG ARGS...: one apt-get run that waits (up to 10 minutes, saying so) for
# another apt or dpkg holding the package lock; its output goes to LOG, shown if it fails.
cc_apt_step() {
    local title=$1 log=$2
    shift 2
    echo "  $title…"
    if cc_package_lock_held; then
        echo "  Waiting for another apt or dpkg to finish (up to 10 minutes)…"
    fi
    if ! apt-get -o DPkg::Lock::Timeout=600 "$@" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "apt-get $* failed (the whole output: $log)" >&2
        return 1
    fi
}

# Whether some process holds one of the package system's locks now.
cc_package_lock_held() {
    local lock
    for lock in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock; do
        if lslocks --noheadings --output PATH 2>/dev/null | grep -qxF "$lock"; then
            return 0
        fi
    done
    return 1
}

CC_DEBIAN_RELEASE=$(cc_debian_release)
# libqt6svg6 holds Qt's SVG image and icon plugins on Debian 12; from 13 on they are in
# qt6-svg-plugins (without them the tray icon and the symbols are empty).
CC_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libqt6svg6 qt6-wayland nlohmann-json3-dev lsof xdg-utils
                   libgtest-dev libgmock-dev libbenchmark-dev libxcb1-dev libicu-dev libdbus-1-dev
                   libsndfile1-dev libebur128-dev)
# bindfs: a FUSE folder standing in for a network share; trayer: an XEmbed tray; weston: a
# Wayland compositor; ardour, lmms and muse: the real DAWs of the session-detection tests, muse
# on JACK's dummy backend (jackd2, and jack_wait: in jack-example-tools from 13 on) (~110 MB);
# clang-format: the format check (scripts/check-format.sh), which checks with version 14 only,
# Debian 12's; ntfs-3g: an NTFS drive on a loop device, for the copies to a drive that refuses
# names; qt6-gtk-platformtheme: the platform theme Qt picks under GNOME, Cinnamon, MATE and Xfce;
# systemd: busctl, which sends D-Bus calls of any signature (the tray item's refusals).
CC_TEST_PACKAGES=(xvfb xauth openbox xdotool x11-utils dbus dbus-x11 inotify-tools fonts-dejavu-core psmisc
                  bindfs trayer weston ardour lmms muse jackd2 at-spi2-core python3-pyatspi xfce4-panel qt6ct thunar
                  qt6-gtk-platformtheme ntfs-3g systemd)
# The desktops the whole-app tests bring up besides Xfce (tests/e2e/DesktopPanel.h): LXQt's
# panel (~38 MB with its neighbours, seconds to install), Plasma's shell with the activity
# manager it needs (277 packages, ~200 MB, about half a minute from a near mirror), GNOME Shell
# with the AppIndicator extension and Cinnamon with xapp-sn-watcher, which feeds its tray
# applet (235 packages, ~153 MB beyond the rest of these lists, under half a minute); tint2, an
# XEmbed-only panel (0.4 MB); MATE's panel with its settings daemon (~7 MB beyond Caja's
# neighbours); sway with waybar, grim (its screenshots), wtype (its keys) and mako (its
# notifications) (2.4 MB).
CC_DESKTOP_PACKAGES=(lxqt-panel plasma-workspace kactivitymanagerd gnome-shell gnome-shell-extension-appindicator
                     cinnamon xapp-sn-watcher tint2 mate-panel mate-settings-daemon sway waybar grim wtype
                     mako-notifier)
# Real file managers for the file-manager tests, beside thunar above (nemo, caja with
# caja-actions): about 20 MB, 15 s to install with --no-install-recommends. Thunar's and Caja's
# Python bindings (thunarx-python with the introspection data it needs, python3-caja), which the
# big-selection extensions run in: about 140 kB more. Nautilus (with GTK 4 and tracker) and
# PCManFM-Qt: about 7 MB more; Dolphin, beside Plasma's libraries above: 14 packages, 5.3 MB;
# PCManFM with libfm-modules (without which it shows no custom action): 6 packages, 0.9 MB.
CC_FILE_MANAGER_PACKAGES=(nemo caja caja-actions thunarx-python gir1.2-thunarx-3.0 python3-caja nautilus pcmanfm-qt
                          dolphin pcmanfm libfm-modules)
if [ "$CC_DEBIAN_RELEASE" -ge 13 ]; then
    CC_BUILD_PACKAGES+=(qt6-svg-plugins)
    CC_TEST_PACKAGES+=(jack-example-tools)
    # Debian 13's Plasma 6, LXQt 2 and Nemo 6 have not been tried with the desktop and file
    # manager cases yet: they are not installed there, and those cases skip, saying so.
    CC_DESKTOP_PACKAGES=()
    CC_FILE_MANAGER_PACKAGES=()
else
    CC_TEST_PACKAGES+=(clang-format)
fi
# file: CPack reads the binaries' shared-library dependencies with it.
CC_PACKAGE_CHECK_PACKAGES=(lintian desktop-file-utils appstream bc dpkg-dev file)
# What `scripts/package-check.sh --install-only` runs the installed app with: the virtual display
# (trayer: the XEmbed tray of the headless desktop) and ctest, no Qt program (the package must
# bring all of Qt it needs).
CC_INSTALLED_CHECK_PACKAGES=(cmake xvfb xauth openbox trayer xdotool x11-utils dbus dbus-x11 fonts-dejavu-core psmisc
                             inotify-tools bc)
