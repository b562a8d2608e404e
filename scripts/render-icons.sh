#!/usr/bin/env bash
# Renders the application icon's PNG sizes for the hicolor theme from resources/AppIcon.svg.
# Run after changing the SVG; the PNGs are committed so a build needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
cc_require_packages librsvg2-bin
for size in 16 22 24 32 48 64 128 256 512; do
    mkdir -p "resources/icons/${size}x${size}"
    rsvg-convert -w "$size" -h "$size" resources/AppIcon.svg -o "resources/icons/${size}x${size}/com.corvena.CorvenaConnect.png"
done
