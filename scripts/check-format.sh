#!/usr/bin/env bash
# Checks that every C++ file of the tree is formatted as .clang-format says, with the
# clang-format the tree is formatted for (major version 14, Debian 12's); another version
# formats some constructs differently, so with another one, or none, the check says it skips.
# `scripts/check-format.sh --fix` formats the files instead.
# The files come from git in a checkout (tracked and new, not ignored), else from the tree
# itself (a tarball or a copy), leaving out the build folders.
set -euo pipefail
cd "$(dirname "$0")/.."
wanted=14

formatter="" found=""
for candidate in clang-format-$wanted clang-format; do
    if command -v "$candidate" >/dev/null 2>&1; then
        version=$("$candidate" --version </dev/null 2>/dev/null | grep -Eo 'version [0-9]+' | head -n 1 | cut -d' ' -f2)
        if [ "${version:-}" = "$wanted" ]; then
            formatter=$candidate
            break
        fi
        found="${found:+$found, }$candidate ${version:-of an unknown version}"
    fi
done
if [ -z "$formatter" ]; then
    echo "format: skipped: the tree is formatted with clang-format $wanted, which formats some code" \
         "differently from other versions; this machine has ${found:-no clang-format}" >&2
    exit 0
fi

files=()
if command -v git >/dev/null 2>&1 && [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$PWD" ]; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' </dev/null)
fi
if [ ${#files[@]} -eq 0 ]; then
    mapfile -t files < <(find . \( -path ./build -o -path ./.git \) -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) \
                             -print | sed 's|^\./||' | sort)
fi
if [ ${#files[@]} -eq 0 ]; then
    echo "format: no C++ files found under $PWD" >&2
    exit 1
fi

if [[ "${1:-}" == "--fix" ]]; then
    "$formatter" -i "${files[@]}" </dev/null
    echo "format: ${#files[@]} files formatted"
    exit 0
fi
if ! "$formatter" --dry-run --Werror "${files[@]}" </dev/null; then
    echo "Some files are not formatted as .clang-format says: run scripts/check-format.sh --fix" >&2
    exit 1
fi
echo "format: ${#files[@]} files as .clang-format says ($formatter $wanted)"
