#!/usr/bin/env bash
# Checks the formatting, builds everything with warnings as errors and runs every test (unit,
# integration, gui, e2e), then lists the tests that skipped and why.
# Extra arguments go to ctest, e.g. `-L unit`.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
cc_require_writable build/ci
cc_require_packages "${CC_BUILD_PACKAGES[@]}" "${CC_TEST_PACKAGES[@]}" "${CC_DESKTOP_PACKAGES[@]}" \
    "${CC_FILE_MANAGER_PACKAGES[@]}"

scripts/check-format.sh

jobs=$(nproc)
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"

# Every skipped test says why in the summary at the end. In CI (CI=true), where the packages
# above are all installed, a test of a real program that skips fails instead.
export CC_SKIP_LOG=$PWD/build/ci/skipped-tests.txt
rm -f "$CC_SKIP_LOG"
if [ "${CI:-}" = true ]; then
    export CC_REQUIRE_REAL_PROGRAMS=1
fi
status=0
ctest --preset ci -j "$jobs" "$@" || status=$?
if [ -s "$CC_SKIP_LOG" ]; then
    echo
    echo "Skipped tests ($(wc -l <"$CC_SKIP_LOG")):"
    sort "$CC_SKIP_LOG" | sed 's/^/  /'
    if [ "$(id -u)" -ne 0 ]; then
        echo "  (not root: the refusals of another user's processes and sockets were not tested; run as root for them)"
    fi
fi
exit $status
