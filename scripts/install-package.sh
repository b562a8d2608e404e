#!/usr/bin/env bash
# Builds the Debian package of Corvena Connect and installs it (apt-get resolves its dependencies).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
cc_require_writable build/default
# file: CPack reads the binaries' shared-library dependencies with it.
cc_require_packages "${CC_BUILD_PACKAGES[@]}" dpkg-dev file

cmake --preset default -DCC_BUILD_TESTS=OFF -DCC_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build --preset default -j "$(nproc)"
rm -f build/default/corvena-connect_*.deb
(cd build/default && cpack -G DEB)
deb=$(ls "$PWD"/build/default/corvena-connect_*.deb)
if [ "$(id -u)" -eq 0 ]; then
    apt-get install -y --no-install-recommends "$deb"
else
    echo "Built $deb. Install it with:" >&2
    echo "  $(cc_as_root "apt-get install -y --no-install-recommends $(printf '%q' "$deb")")" >&2
fi
