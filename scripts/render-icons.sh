#!/usr/bin/env bash
# Renders the icon's SVG source into the PNG sizes a desktop wants and the Windows .ico.
# Run after changing ui/icons/webhook-tester.svg; the results are committed.
set -euo pipefail
icons="$(cd "$(dirname "${BASH_SOURCE[0]}")/../ui/icons" && pwd)"
for tool in rsvg-convert icotool; do
    command -v "$tool" >/dev/null || { echo "needs $tool (librsvg2-bin, icoutils)"; exit 1; }
done
pngs=()
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" "$icons/webhook-tester.svg" -o "$icons/webhook-tester-$size.png"
    pngs+=("$icons/webhook-tester-$size.png")
done
# The 256 px image goes in as PNG, which keeps the .ico small.
icotool -c -o "$icons/webhook-tester.ico" "$icons"/webhook-tester-{16,24,32,48}.png \
    -r "$icons/webhook-tester-256.png"
