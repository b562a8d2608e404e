# Sourced by the README's commands: installs the Debian packages a command needs.
# cc_require_packages PKG...: installs the missing ones with apt-get when run as root;
# otherwise prints the one apt-get line to run and exits.
cc_require_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq || exit 1
        apt-get install -y -qq --no-install-recommends "${missing[@]}" || exit 1
    else
        echo "Missing Debian packages. Run this once, then run this command again:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
}

CC_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libqt6svg6 qt6-wayland nlohmann-json3-dev lsof xdg-utils
                   libgtest-dev libgmock-dev libbenchmark-dev libxcb1-dev libicu-dev libdbus-1-dev)
# bindfs: a FUSE folder standing in for a network share; trayer: an XEmbed tray; weston: a
# Wayland compositor; ardour, lmms and muse: the real DAWs of the session-detection tests, muse
# on JACK's dummy backend (jackd2) (~110 MB).
CC_TEST_PACKAGES=(xvfb xauth openbox xdotool x11-utils dbus dbus-x11 inotify-tools fonts-dejavu-core psmisc
                  bindfs trayer weston ardour lmms muse jackd2 at-spi2-core python3-pyatspi xfce4-panel qt6ct thunar)
CC_PACKAGE_CHECK_PACKAGES=(lintian desktop-file-utils appstream bc dpkg-dev)
