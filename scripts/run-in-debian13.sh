#!/usr/bin/env bash
# Builds and tests the tree on Debian 13 ("trixie") from a Debian 12 machine (CI; as root): in
# a root made with debootstrap, the README's test command (format check, build with warnings as
# errors, the tests), then the Debian 13 package built there and installed, run and removed in a
# second, bare root (no other Qt program: a plugin the package needs but does not depend on is
# missing there).
#   scripts/run-in-debian13.sh [CTEST ARGUMENTS...]   e.g. `-L unit`
# The roots are kept between runs in $CC_DEBIAN13_CACHE (default /var/cache/corvena-connect); a
# root whose making did not finish is made again. The tree is copied (without build/ and .git),
# so the checkout is left as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
if [ "$(id -u)" -ne 0 ]; then
    echo "scripts/run-in-debian13.sh makes and enters a Debian root: run it as root." >&2
    exit 1
fi
cc_require_packages debootstrap

cache=${CC_DEBIAN13_CACHE:-/var/cache/corvena-connect}
base=$cache/trixie-base   # debootstrap's bare root, copied for each package check
root=$cache/trixie-root   # the base with the build and test packages
ready=.corvena-root-ready # in a root once it is whole

# The mirror this machine's apt uses, else Debian's own.
mirror=""
if [ -r /etc/apt/sources.list.d/debian.sources ]; then
    mirror=$(awk '$1 == "URIs:" { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
fi
if [ -z "$mirror" ] && [ -r /etc/apt/sources.list ]; then
    mirror=$(awk '$1 == "deb" && $2 !~ /^\[/ { print $2; exit }' /etc/apt/sources.list)
fi
mirror=${mirror:-http://deb.debian.org/debian}

mkdir -p "$cache"
if [ ! -e "$base/$ready" ]; then
    echo "== making a Debian 13 root with debootstrap ($mirror)"
    rm -rf "$base" "$base.new" "$root"
    log=$cache/debootstrap.log
    if ! debootstrap --variant=minbase trixie "$base.new" "$mirror" >"$log" 2>&1; then
        tail -n 20 "$log" >&2
        echo "debootstrap failed (the whole output: $log)" >&2
        exit 1
    fi
    touch "$base.new/$ready"
    mv "$base.new" "$base"
fi
if [ ! -e "$root/$ready" ]; then
    rm -rf "$root" "$root.new"
    cp -a "$base" "$root.new"
    mv "$root.new" "$root"
fi

work=$(mktemp -d /var/tmp/corvena-debian13.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
tar -C . --exclude=./build --exclude=./.git -cf - . | tar -C "$work/src" -xf -

# in_root ROOT COMMAND: COMMAND in a shell in ROOT, with the copy of the tree at /src, in pid
# and mount namespaces of its own (its mounts go when it ends); the environment is a fresh
# login's, as CI's.
in_root() {
    local r=$1
    shift
    mkdir -p "$r/src"
    find "$r/tmp" -mindepth 1 -delete 2>/dev/null || true
    cp /etc/resolv.conf "$r/etc/resolv.conf"
    unshare --pid --fork --mount-proc --mount bash -c '
        set -e
        r=$1 src=$2 command=$3
        mount --bind "$r" "$r"
        mount -t proc proc "$r/proc"
        mount -t sysfs sys "$r/sys"
        mount --rbind /dev "$r/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$r/dev/shm"
        mount -t tmpfs -o mode=755 tmpfs "$r/run"
        mount --bind "$src" "$r/src"
        exec chroot "$r" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root USER=root LOGNAME=root SHELL=/bin/bash LANG=C.UTF-8 TERM=dumb CI="${CI:-}" \
            bash -c "cd /src && $command"
    ' in_root "$r" "$work/src" "$*" </dev/null
}

echo "== Debian 13: packages"
# ccache keeps the root's compilations between runs (in the root's /root/.cache). A root whose
# package installation stopped half-way is made again next time.
rm -f "$root/$ready"
in_root "$root" '. scripts/packages.sh && cc_require_packages "${CC_BUILD_PACKAGES[@]}" "${CC_TEST_PACKAGES[@]}" "${CC_PACKAGE_CHECK_PACKAGES[@]}" ccache'
touch "$root/$ready"

echo "== Debian 13: scripts/run-tests.sh"
ctest_args=$(printf ' %q' "$@")
status=0
in_root "$root" "export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache; scripts/run-tests.sh$ctest_args" ||
    status=1

echo "== Debian 13: the package"
if [ $status -eq 0 ]; then
    in_root "$root" 'scripts/package-check.sh --build-only' || status=1
fi
if [ $status -eq 0 ]; then
    deb=$(cd "$work/src" && ls build/ci/corvena-connect_*_debian13_*.deb)
    package_root=$cache/trixie-package
    rm -rf "$package_root"
    cp -a "$base" "$package_root"
    in_root "$package_root" "scripts/package-check.sh --install-only $deb" || status=1
    rm -rf "$package_root"
fi
[ $status -eq 0 ] && echo "Debian 13: passed"
exit $status
