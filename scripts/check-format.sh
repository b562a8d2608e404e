#!/usr/bin/env bash
# Checks that every C++ file is formatted as .clang-format says (Debian's clang-format, 14 on
# Debian 12); `scripts/check-format.sh --fix` formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [[ "${1:-}" == "--fix" ]]; then
    clang-format -i "${files[@]}"
    exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "Some files are not formatted as .clang-format says: run scripts/check-format.sh --fix" >&2
    exit 1
fi
echo "format: ${#files[@]} files as .clang-format says"
