#!/usr/bin/env bash
# Builds the Debian package and proves it on this machine (run as root, e.g. by CI):
# lintian, desktop-file-validate and appstreamcli pass; the package installs; the installed
# app prompts for a bounce in the virtual display and writes no per-user copies of the
# file-manager entries the package ships; removing the package leaves no file behind.
# Expects the `ci` build of scripts/run-tests.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
cc_require_packages "${CC_BUILD_PACKAGES[@]}" "${CC_TEST_PACKAGES[@]}" "${CC_FILE_MANAGER_PACKAGES[@]}" "${CC_PACKAGE_CHECK_PACKAGES[@]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "scripts/package-check.sh installs and removes the package: run it as root." >&2
    exit 1
fi
if dpkg-query -W -f='${Status}' corvena-connect 2>/dev/null | grep -q 'install ok installed'; then
    echo "corvena-connect is installed on this machine already; remove it first (apt-get purge corvena-connect)." >&2
    exit 1
fi

build=build/ci
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)" >/dev/null
rm -f "$build"/corvena-connect_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/corvena-connect_*.deb)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== lintian"
lintian --fail-on error,warning "$deb"
echo "== desktop-file-validate, appstreamcli"
dpkg-deb -x "$deb" "$work/contents"
desktop-file-validate "$work"/contents/usr/share/applications/*.desktop
appstreamcli validate --no-net "$work"/contents/usr/share/metainfo/*.xml

# Everything outside the volatile places, before and after; caches that dpkg triggers rebuild
# for every package (the desktop-file and icon caches, man-db's index) are not ours.
snapshot() {
    find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /work \
        -o -path /var/tmp -o -path /var/log -o -path /var/cache -o -path /var/lib/dpkg -o -path /var/lib/apt \
        -o -path /root -o -path "$PWD" \) -prune -o -print 2>/dev/null |
        grep -v -e '/mimeinfo\.cache$' -e '/icon-theme\.cache$' | sort
}
snapshot >"$work/before"

echo "== install"
start=$(date +%s.%N)
dpkg -i "$deb" >/dev/null
end=$(date +%s.%N)
printf 'installed in %.2f s\n' "$(echo "$end - $start" | bc)"
status=0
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
