#!/usr/bin/env bash
# Takes the software-centre screenshots from the built app in a virtual display (the headless
# desktop of the whole-app scenarios: Xvfb at 1280x800, openbox, trayer, a private bus):
# the prompt for a new bounce and the preferences window opened from the tray menu. Writes
# resources/screenshots/{bounce-prompt,preferences}.png and sets their sizes in the AppStream
# file. Run after changing how either window looks; the PNGs are committed, not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
cc_require_packages "${CC_BUILD_PACKAGES[@]}" "${CC_TEST_PACKAGES[@]}"

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)" --target take-screenshots corvena-connect >/dev/null
out=resources/screenshots
sizes=$(build/ci/tests/take-screenshots "$out")
echo "$sizes"

metainfo=resources/desktop/com.corvena.CorvenaConnect.metainfo.xml
while read -r path size; do
    name=$(basename "${path%:}")
    width=${size%x*}
    height=${size#*x}
    sed -i -E "s|<image type=\"source\" width=\"[0-9]+\" height=\"[0-9]+\">([^<]*/${name})</image>|<image type=\"source\" width=\"${width}\" height=\"${height}\">\\1</image>|" "$metainfo"
done <<<"$sizes"
grep -n '<image' "$metainfo"
