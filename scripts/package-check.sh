#!/usr/bin/env bash
# Builds the Debian package and proves it (run as root, e.g. by CI):
# lintian, desktop-file-validate and appstreamcli pass; in a bare root of this machine's Debian
# release (debootstrap's, with no Qt program: scripts/debian-root.sh keeps it between runs), the
# package installs with its dependencies and without recommended packages (so a plugin it needs
# but does not depend on is missing there), the installed app prompts for a bounce in the
# virtual display and writes no per-user copies of the file-manager entries the package ships,
# and purging the package leaves no file behind. Expects the `ci` build of scripts/run-tests.sh.
#   scripts/package-check.sh               build and check, then install, run and purge in a bare root
#   scripts/package-check.sh --build-only  build and check the package, install nothing
#   scripts/package-check.sh --install-only DEB
#                                          install, run and purge DEB on this machine, which has
#                                          no Qt yet (a bare root; the modes above make one)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
mode=all deb=""
case "${1:-}" in
    --build-only) mode=build ;;
    --install-only) mode=install deb=$(realpath "${2:?the .deb to install}") ;;
    "") ;;
    *) echo "usage: scripts/package-check.sh [--build-only | --install-only DEB]" >&2; exit 2 ;;
esac
if [ "$(id -u)" -ne 0 ] && [ "$mode" != build ]; then
    echo "scripts/package-check.sh installs the package in a Debian root: run it as root (or with --build-only)." >&2
    exit 1
fi
if [ "$mode" = install ]; then
    cc_require_packages "${CC_INSTALLED_CHECK_PACKAGES[@]}"
    if dpkg-query -W -f='${Status}' corvena-connect 2>/dev/null | grep -q 'install ok installed'; then
        echo "corvena-connect is installed here already; remove it first (apt-get purge corvena-connect)." >&2
        exit 1
    fi
    # With a Qt program here, a Qt plugin the package needs but does not depend on would be
    # present all the same.
    qt=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 'libqt6*' 'qt6-*' 2>/dev/null | awk '$1 == "ii" { print $2 }' || true)
    if [ -n "$qt" ]; then
        echo "Qt is installed here already ($(echo "$qt" | head -n 1) and $(($(echo "$qt" | wc -l) - 1)) more):" \
             "check the package in a bare root (scripts/package-check.sh without arguments)." >&2
        exit 1
    fi
else
    cc_require_packages "${CC_BUILD_PACKAGES[@]}" "${CC_TEST_PACKAGES[@]}" "${CC_FILE_MANAGER_PACKAGES[@]}" \
        "${CC_PACKAGE_CHECK_PACKAGES[@]}"
fi
if [ "$mode" = all ]; then
    cc_require_packages debootstrap
    . scripts/debian-root.sh
fi

build=build/ci
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$mode" != install ]; then
    cmake --preset ci >/dev/null
    cmake --build --preset ci -j "$(nproc)" >/dev/null
    rm -f "$build"/corvena-connect_*.deb
    (cd "$build" && cpack -G DEB >/dev/null)
    deb=$(realpath "$(ls "$build"/corvena-connect_*.deb)")
    echo "== $(basename "$deb")"

    echo "== lintian"
    lintian --fail-on error,warning "$deb"
    echo "== desktop-file-validate, appstreamcli"
    dpkg-deb -x "$deb" "$work/contents"
    desktop-file-validate "$work"/contents/usr/share/applications/*.desktop
    appstreamcli validate --no-net "$work"/contents/usr/share/metainfo/*.xml
    if [ "$mode" = build ]; then
        echo "package built and checked: $deb"
        exit 0
    fi
    codename=$(cc_debian_codename)
    echo "== in a bare Debian $codename root"
    start=$(date +%s)
    status=0
    cc_check_package_in_bare_root "$codename" "$deb" "$PWD" "$PWD" || status=1
    echo "(the bare root's check took $(($(date +%s) - start)) s)"
    exit $status
fi

# Everything outside the volatile places, before and after; caches that dpkg triggers rebuild
# for every package (the desktop-file and icon caches, man-db's index) are not ours.
snapshot() {
    find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /work \
        -o -path /var/tmp -o -path /var/log -o -path /var/cache -o -path /var/lib/dpkg -o -path /var/lib/apt \
        -o -path /root -o -path "$PWD" \) -prune -o -print 2>/dev/null |
        grep -v -e '/mimeinfo\.cache$' -e '/icon-theme\.cache$' | sort
}

# apt-get installs the package with what it depends on (and nothing it only recommends); the
# package goes again before the snapshot, its dependencies stay, so the snapshot's comparison
# sees only what the package itself leaves.
echo "== install with its dependencies"
status=0
cc_apt_step "Updating the package lists" "$work/apt.log" update || exit 1
apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
    { tail -n 30 "$work/apt.log" >&2; echo "the package does not install" >&2; exit 1; }
# Qt loads its SVG image and icon plugins at run time (the tray icon, the window's symbols).
for plugin in imageformats/libqsvg.so iconengines/libqsvgicon.so; do
    if ! compgen -G "/usr/lib/*/qt6/plugins/$plugin" >/dev/null; then
        echo "the package's dependencies do not bring Qt's plugin $plugin" >&2
        status=1
    fi
done
dpkg --purge corvena-connect >/dev/null
snapshot >"$work/before"

echo "== install"
start=$(date +%s.%N)
dpkg -i "$deb" >/dev/null
end=$(date +%s.%N)
printf 'installed in %.2f s\n' "$(echo "$end - $start" | bc)"
dpkg -L corvena-connect >"$work/listed"
for f in /usr/bin/corvena-connect /usr/share/applications/com.corvena.CorvenaConnect.desktop \
         /usr/share/metainfo/com.corvena.CorvenaConnect.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/com.corvena.CorvenaConnect.svg \
         /usr/share/icons/hicolor/symbolic/apps/com.corvena.CorvenaConnect-symbolic.svg \
         /usr/share/kio/servicemenus/corvena-connect.desktop \
         /usr/share/nemo/actions/corvena-connect-add-to.nemo_action \
         /usr/share/file-manager/actions/corvena-connect-create-playlist.desktop; do
    grep -qx "$f" "$work/listed" || { echo "not in the package: $f" >&2; status=1; }
done

echo "== the installed app in the virtual display"
CC_APP_UNDER_TEST=/usr/bin/corvena-connect ctest --test-dir "$build" -R '^BounceRoutingE2ETest\.' \
    --output-on-failure || status=1
echo "== the installed app writes no per-user copies of the entries the package ships"
CC_APP_UNDER_TEST=/usr/bin/corvena-connect QT_QPA_PLATFORM=offscreen QTEST_FUNCTION_TIMEOUT=120000 \
    "$build"/tests/FileManagerServicesE2ETest --gtest_filter='*WritesOnlyTheEntriesTheSystemLacks*' || status=1

echo "== remove"
dpkg --purge corvena-connect >/dev/null
snapshot >"$work/after"
if ! diff -u "$work/before" "$work/after" >"$work/diff"; then
    echo "removing the package changed the file system:" >&2
    grep '^[-+]/' "$work/diff" >&2 || true
    status=1
fi
[ $status -eq 0 ] && echo "package check passed"
exit $status
