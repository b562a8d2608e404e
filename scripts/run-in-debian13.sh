#!/usr/bin/env bash
# Builds and tests the tree on Debian 13 ("trixie") from a Debian 12 machine (CI; as root): in
# a root made with debootstrap, the README's test command (format check, build with warnings as
# errors, the tests), then the Debian 13 package built there and installed, run and purged in a
# second, bare root (no other Qt program: a plugin the package needs but does not depend on is
# missing there).
#   scripts/run-in-debian13.sh [CTEST ARGUMENTS...]   e.g. `-L unit`
# The roots are kept between runs in $CC_DEBIAN_ROOT_CACHE (scripts/debian-root.sh). The tree
# is copied (without build/ and .git), so the checkout is left as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
if [ "$(id -u)" -ne 0 ]; then
    echo "scripts/run-in-debian13.sh makes and enters a Debian root: run it as root." >&2
    exit 1
fi
cc_require_packages debootstrap
. scripts/debian-root.sh

root=$CC_ROOT_CACHE/trixie-root # the base with the build and test packages
work=$(mktemp -d /var/tmp/corvena-debian13.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
tar -C . --exclude=./build --exclude=./.git -cf - . | tar -C "$work/src" -xf -

echo "== Debian 13: packages"
# ccache keeps the root's compilations between runs (in the root's /root/.cache). A root whose
# package installation stopped half-way is made again next time.
(
    cc_root_lock trixie
    cc_base_root trixie || exit 1
    if [ ! -e "$root/$CC_ROOT_READY" ]; then
        cc_copy_root "$CC_ROOT_CACHE/trixie-base" "$root" || exit 1
    fi
    rm -f "$root/$CC_ROOT_READY"
    cc_in_root "$root" "$work/src" /src '. scripts/packages.sh && cc_require_packages "${CC_BUILD_PACKAGES[@]}" "${CC_TEST_PACKAGES[@]}" "${CC_PACKAGE_CHECK_PACKAGES[@]}" ccache' ||
        exit 1
    touch "$root/$CC_ROOT_READY"
)

echo "== Debian 13: scripts/run-tests.sh"
ctest_args=$(printf ' %q' "$@")
status=0
cc_in_root "$root" "$work/src" /src \
    "export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache; scripts/run-tests.sh$ctest_args" ||
    status=1

echo "== Debian 13: the package"
if [ $status -eq 0 ]; then
    cc_in_root "$root" "$work/src" /src 'scripts/package-check.sh --build-only' || status=1
fi
if [ $status -eq 0 ]; then
    deb=$(cd "$work/src" && ls build/ci/corvena-connect_*_debian13_*.deb)
    cc_check_package_in_bare_root trixie "/src/$deb" "$work/src" /src || status=1
fi
[ $status -eq 0 ] && echo "Debian 13: passed"
exit $status
