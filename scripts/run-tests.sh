#!/usr/bin/env bash
# Checks the formatting, builds everything with warnings as errors and runs every test (unit,
# integration, gui, e2e).
# Extra arguments go to ctest, e.g. `-L unit`.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
cc_require_packages "${CC_BUILD_PACKAGES[@]}" "${CC_TEST_PACKAGES[@]}" "${CC_DESKTOP_PACKAGES[@]}" \
    "${CC_FILE_MANAGER_PACKAGES[@]}"

scripts/check-format.sh

jobs=$(nproc)
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs" "$@"
