# Sourced by the scripts that build or check in a Debian root of their own (as root; after
# scripts/packages.sh): roots made with debootstrap, kept between runs in $CC_DEBIAN_ROOT_CACHE
# (default /var/cache/corvena-connect) as CODENAME-base (debootstrap's bare root) and
# CODENAME-check (the base with what the installed-package check runs the app with, no Qt). A
# root holds the file .corvena-root-ready once it is whole; one without it is made again.

CC_ROOT_CACHE=${CC_DEBIAN_ROOT_CACHE:-/var/cache/corvena-connect}
CC_ROOT_READY=.corvena-root-ready

# cc_debian_mirror: the mirror this machine's apt uses, else Debian's own.
cc_debian_mirror() {
    local mirror=""
    if [ -r /etc/apt/sources.list.d/debian.sources ]; then
        mirror=$(awk '$1 == "URIs:" { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
    fi
    if [ -z "$mirror" ] && [ -r /etc/apt/sources.list ]; then
        mirror=$(awk '$1 == "deb" && $2 !~ /^\[/ { print $2; exit }' /etc/apt/sources.list)
    fi
    echo "${mirror:-http://deb.debian.org/debian}"
}

# cc_debian_codename: this machine's release by its name (bookworm, trixie, ...).
cc_debian_codename() {
    (. /etc/os-release && echo "${VERSION_CODENAME:-}")
}

# cc_root_lock CODENAME: holds a lock on CODENAME's roots on file descriptor 9 until the
# calling shell ends, so that two runs do not make or update the same root at once.
cc_root_lock() {
    mkdir -p "$CC_ROOT_CACHE"
    exec 9>"$CC_ROOT_CACHE/$1.lock"
    if ! flock -n 9; then
        echo "== waiting for another run using the Debian $1 roots in $CC_ROOT_CACHE"
        flock 9
    fi
}

# cc_base_root CODENAME: makes CODENAME-base with debootstrap unless it is whole already. A
# root of this machine's own release gets this machine's package sources (its updates and
# security suites), so that what was built here finds the same library versions there.
cc_base_root() {
    local codename=$1
    local base=$CC_ROOT_CACHE/$codename-base
    [ -e "$base/$CC_ROOT_READY" ] && return 0
    local mirror log
    mirror=$(cc_debian_mirror)
    log=$CC_ROOT_CACHE/$codename-debootstrap.log
    echo "== making a Debian $codename root with debootstrap ($mirror)"
    rm -rf "$base" "$base.new"
    if ! debootstrap --variant=minbase "$codename" "$base.new" "$mirror" >"$log" 2>&1; then
        tail -n 20 "$log" >&2
        echo "debootstrap failed (the whole output: $log)" >&2
        return 1
    fi
    if [ "$codename" = "$(cc_debian_codename)" ]; then
        local list
        for list in /etc/apt/sources.list /etc/apt/sources.list.d/debian.sources; do
            if [ -r "$list" ]; then
                rm -f "$base.new/etc/apt/sources.list"
                cp "$list" "$base.new$list"
            fi
        done
    fi
    # The packages debootstrap downloaded stay installed; the copies of its downloads go.
    rm -f "$base.new"/var/cache/apt/archives/*.deb
    touch "$base.new/$CC_ROOT_READY"
    mv "$base.new" "$base"
}

# cc_copy_root FROM TO: TO made again as a copy of the root FROM.
cc_copy_root() {
    rm -rf "$2" "$2.new"
    cp -a "$1" "$2.new"
    mv "$2.new" "$2"
}

# cc_in_root ROOT DIR AT COMMAND...: COMMAND in a shell in ROOT, in its folder AT, where this
# machine's folder DIR is bind-mounted; in pid and mount namespaces of its own, whose mounts go
# when it ends, however it ends. The environment is a fresh login's, as CI's.
cc_in_root() {
    local r=$1 dir=$2 at=$3
    shift 3
    # The root's /tmp is emptied first: the folder mounted may be under /tmp (a clone there).
    find "$r/tmp" -mindepth 1 -delete 2>/dev/null || true
    mkdir -p "$r$at"
    cp /etc/resolv.conf "$r/etc/resolv.conf"
    unshare --pid --fork --mount-proc --mount --propagation private bash -c '
        set -e
        r=$1 dir=$2 at=$3 command=$4
        mount --bind "$r" "$r"
        mount -t proc proc "$r/proc"
        mount -t sysfs sys "$r/sys"
        mount --rbind /dev "$r/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$r/dev/shm"
        mount -t tmpfs -o mode=755 tmpfs "$r/run"
        mount --bind "$dir" "$r$at"
        exec chroot "$r" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root USER=root LOGNAME=root SHELL=/bin/bash LANG=C.UTF-8 TERM=dumb CI="${CI:-}" \
            bash -c "cd \"\$0\" && $command" "$at"
    ' cc_in_root "$r" "$dir" "$at" "$*" </dev/null
}

# cc_check_package_in_bare_root CODENAME DEB DIR AT: installs the package DEB (in DIR, the tree
# it was built in, with the `ci` build) without recommended packages into a copy of
# CODENAME-check, which has no Qt program, runs and purges it there (scripts/package-check.sh
# --install-only with DIR at AT), and removes the copy.
cc_check_package_in_bare_root() {
    local codename=$1 deb=$2 dir=$3 at=$4
    (
        check=$CC_ROOT_CACHE/$codename-check copy=""
        trap 'rm -rf "$copy"' EXIT
        trap 'exit 130' INT
        trap 'exit 143' TERM
        cc_root_lock "$codename"
        cc_base_root "$codename" || exit 1
        if [ ! -e "$check/$CC_ROOT_READY" ]; then
            cc_copy_root "$CC_ROOT_CACHE/$codename-base" "$check" || exit 1
        fi
        # Whatever the list holds today: nothing to do once it is there. A root whose
        # installation stopped half-way is made again from the base next time.
        rm -f "$check/$CC_ROOT_READY"
        cc_in_root "$check" "$dir" "$at" \
            '. scripts/packages.sh && cc_require_packages "${CC_INSTALLED_CHECK_PACKAGES[@]}" && apt-get clean' || exit 1
        touch "$check/$CC_ROOT_READY"
        copy=$(mktemp -d "$CC_ROOT_CACHE/$codename-package.XXXXXX") || exit 1
        rm -rf "$copy"
        cp -a "$check" "$copy" || exit 1
        exec 9>&- # the lock: other runs may use the check root again
        cc_in_root "$copy" "$dir" "$at" "scripts/package-check.sh --install-only $(printf '%q' "$deb")"
    )
}
