#!/usr/bin/env bash
# The README's commands on machines as users have them: the line printed for missing packages
# works when pasted (through sudo, or su where there is none), a tree that cannot be written
# stops each command with one line saying what to do, and the format check checks the files of
# a tree that has neither .git nor git, whatever its standard input.
#   tests/scripts/CommandsTest.sh SOURCE_DIR CASE
set -uo pipefail
source_dir=$1
case_name=$2
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

# as_user COMMAND...: COMMAND as a user without root (nobody, when the test runs as root).
as_user() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups env -u DEBIAN_FRONTEND HOME="$work/home" "$@"
    else
        env -u DEBIAN_FRONTEND HOME="$work/home" "$@"
    fi
}

# path_without NAME...: a folder of links to every program on PATH but NAME..., for a machine
# that lacks them.
path_without() {
    local dir=$work/path-without-$1 entry name
    mkdir -p "$dir"
    local IFS=:
    for entry in $PATH; do
        for name in "$entry"/*; do
            [ -x "$name" ] && [ ! -e "$dir/${name##*/}" ] && ln -s "$name" "$dir/${name##*/}"
        done
    done
    unset IFS
    for name in "$@"; do
        rm -f "$dir/$name"
    done
    chmod -R a+rX "$dir"
    echo "$dir"
}

missing_packages_line() {
    # Stand-ins that do what the real ones would with the line, apt-get recording what it was
    # asked: sudo runs its command, su runs the one given with -c.
    mkdir -p "$work/fakes" "$work/home"
    cat >"$work/fakes/apt-get" <<'EOF'
#!/bin/sh
echo "DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-} apt-get $*" >>"$HOME/apt-calls"
EOF
    cat >"$work/fakes/sudo" <<'EOF'
#!/bin/sh
exec "$@"
EOF
    cat >"$work/fakes/su" <<'EOF'
#!/bin/sh
[ "$1" = -c ] || exit 2
exec sh -c "$2"
EOF
    chmod -R a+rX "$work"
    chmod a+x "$work"/fakes/*
    chown -R nobody "$work/home" 2>/dev/null
    local no_sudo with_sudo
    no_sudo=$(path_without sudo su apt-get)
    with_sudo=$work/fakes-with-sudo
    mkdir -p "$with_sudo"
    cp -a "$work/fakes/sudo" "$with_sudo/"
    local route path runner expected
    for route in sudo su; do
        if [ $route = sudo ]; then
            path=$with_sudo:$no_sudo runner=sudo
        else
            path=$no_sudo runner=su
        fi
        rm -f "$work/home/apt-calls"
        local output status
        output=$(as_user env PATH="$path" bash -c '. "$1/scripts/packages.sh" &&
            cc_require_packages coreutils corvena-no-such-package && echo "went on"' - "$source_dir" 2>&1)
        status=$?
        [ $status -eq 1 ] || fail "$route: exit status $status, not 1"
        [[ $output == *"went on"* ]] && fail "$route: the command went on without the packages"
        local line
        line=$(grep -E "^  (sudo|su) " <<<"$output")
        [ "$(grep -c . <<<"$line")" -eq 1 ] || { fail "$route: not one line to run in: $output"; continue; }
        [[ $line == "  $runner "* ]] || fail "$route: the line does not begin with $runner: $line"
        # The line as the user pastes it, with the stand-ins first on PATH.
        as_user env PATH="$work/fakes:$path" bash -c "$line" || fail "$route: the line fails: $line"
        expected="DEBIAN_FRONTEND= apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends corvena-no-such-package"
        [ "$(cat "$work/home/apt-calls" 2>/dev/null)" = "$expected" ] ||
            fail "$route: the line asked apt-get for: $(cat "$work/home/apt-calls" 2>/dev/null)"
    done
    # A path with a space and a quote survives the line (the package to install, for one).
    local odd="$work/it's a package.deb" quoted
    quoted=$(as_user env PATH="$work/fakes:$no_sudo" bash -c '. "$1/scripts/packages.sh" &&
        cc_as_root "apt-get install $(printf "%q" "$2")"' - "$source_dir" "$odd")
    rm -f "$work/home/apt-calls"
    as_user env PATH="$work/fakes:$no_sudo" bash -c "$quoted" || fail "the line with an odd path fails: $quoted"
    [ "$(cat "$work/home/apt-calls" 2>/dev/null)" = "DEBIAN_FRONTEND= apt-get install $odd" ] ||
        fail "the odd path arrived as: $(cat "$work/home/apt-calls" 2>/dev/null)"
}

unwritable_tree() {
    # The scripts alone in a tree nobody may write (mounted read-only when the test runs as
    # root, whom permissions do not stop).
    mkdir -p "$work/tree"
    cp -a "$source_dir/scripts" "$work/tree/"
    chmod -R a+rX,a-w "$work/tree"
    local script output status
    for script in run-tests.sh run-app.sh install-package.sh; do
        if [ "$(id -u)" -eq 0 ]; then
            output=$(unshare --mount bash -c 'mount --bind -o ro "$1" "$1" && "$1/scripts/$2" </dev/null' - \
                "$work/tree" "$script" 2>&1)
        else
            output=$("$work/tree/scripts/$script" </dev/null 2>&1)
        fi
        status=$?
        [ $status -eq 1 ] || fail "$script: exit status $status, not 1: $output"
        [ "$(grep -c . <<<"$output")" -eq 1 ] || fail "$script: not one line: $output"
        [[ $output == *"cannot be written here: copy the source folder"*"(cp -a $work/tree ~/corvena-connect && rm -rf ~/corvena-connect/build)"* ]] ||
            fail "$script: does not say what to do: $output"
    done
}

format_check_without_git() {
    # A tarball's tree (no .git), on a machine with git and on one without: one file as the
    # tree is formatted, one not, one in the build folder. Standard input stays open and silent
    # (a terminal nobody types in): reading it would hang.
    mkdir -p "$work/tree/scripts" "$work/tree/src" "$work/tree/build/ci"
    cp "$source_dir/scripts/check-format.sh" "$work/tree/scripts/"
    cp "$source_dir/.clang-format" "$work/tree/"
    printf 'int   built( ) { return 1 ; }\n' >"$work/tree/build/ci/Generated.cpp"
    local silent
    exec 3< <(exec sleep 300 2>/dev/null)
    silent=$!
    local path output status
    for path in "$PATH" "$(path_without git)"; do
        printf 'int answer();\n' >"$work/tree/src/Good.cpp"
        printf 'int   other( ) { return 1 ; }\n' >"$work/tree/src/Bad.h"
        output=$(PATH="$path" timeout 30 "$work/tree/scripts/check-format.sh" <&3 2>&1)
        status=$?
        [ $status -ne 124 ] || { fail "the format check waited for its standard input"; break; }
        if [[ $output == "format: skipped: "* ]]; then
            # Only without clang-format 14; with it, a skip is a failure.
            command -v clang-format-14 >/dev/null 2>&1 && fail "skipped with clang-format 14 present: $output"
            [ $status -eq 0 ] || fail "a skip exits $status"
            continue
        fi
        [ $status -eq 1 ] || fail "exit status $status with a badly formatted file: $output"
        [[ $output == *"src/Bad.h"* ]] || fail "the badly formatted file is not named: $output"
        [[ $output == *"Good.cpp"* || $output == *"Generated.cpp"* ]] && fail "other files named: $output"
        # Formatted, the tree passes and says how many files it checked.
        PATH="$path" "$work/tree/scripts/check-format.sh" --fix <&3 >/dev/null 2>&1
        output=$(PATH="$path" timeout 30 "$work/tree/scripts/check-format.sh" <&3 2>&1)
        [ $? -eq 0 ] || fail "the formatted tree fails: $output"
        [[ $output == "format: 2 files as .clang-format says"* ]] || fail "after --fix: $output"
    done
    exec 3<&-
    kill "$silent" 2>/dev/null
}

case "$case_name" in
    MissingPackagesGiveOneLineThatInstallsThem) missing_packages_line ;;
    AnUnwritableTreeStopsEachCommandWithOneLine) unwritable_tree ;;
    TheFormatCheckChecksATarballsTreeWithoutGit) format_check_without_git ;;
    *) echo "no case $case_name" >&2; exit 2 ;;
esac
[ $failures -eq 0 ] && echo "passed: $case_name"
[ $failures -eq 0 ]
