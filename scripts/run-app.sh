#!/usr/bin/env bash
# Builds Corvena Connect and starts it in the tray of the current desktop session.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
cc_require_writable build/default
cc_require_packages "${CC_BUILD_PACKAGES[@]}"

cmake --preset default -DCC_BUILD_TESTS=OFF -DCC_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build --preset default -j "$(nproc)"
exec build/default/bin/corvena-connect "$@"
