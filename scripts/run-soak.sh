#!/usr/bin/env bash
# Runs the whole-app soak: the built app in a private desktop for a while, driven at random
# from a seed, checked against its own ledger (tests/soak/BounceSoak.cpp). Expects the `ci`
# build of scripts/run-tests.sh.
#   scripts/run-soak.sh [MINUTES [SEED]]   defaults: 30 minutes, seed 1
# CC_SOAK_MAX_MIB sets the largest render (default 200). As root it runs in a mount and pid
# namespace of its own, where the destination is a small file system it can fill and make
# read-only.
set -euo pipefail
cd "$(dirname "$0")/.."
export CC_SOAK_MINUTES=${1:-30} CC_SOAK_SEED=${2:-1}
export QT_QPA_PLATFORM=offscreen QTEST_FUNCTION_TIMEOUT=$(( (${CC_SOAK_MINUTES%.*} + 10) * 60000 ))
cmake --build --preset ci --target BounceSoak >/dev/null
if [ "$(id -u)" -eq 0 ]; then
    exec unshare --pid --fork --mount-proc --propagation private env CC_SOAK_OWN_MOUNTS=1 build/ci/tests/BounceSoak
fi
exec build/ci/tests/BounceSoak
