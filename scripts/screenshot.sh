#!/usr/bin/env bash
# Shows the window on a virtual X display and saves a picture of it to docs/screenshot.png.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" app

missing=()
for package in xvfb x11-utils imagemagick; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
fi

display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1024x768x24 -dpi 96 -nolisten tcp &
xvfb=$!
app=""
trap 'kill $app $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

DISPLAY="$display" QT_QPA_PLATFORM=xcb "$root/build/ui/webhook-tester" &
app=$!
window=""
for _ in $(seq 100); do
    window=$(xwininfo -display "$display" -name Form11 2>/dev/null | awk '/Window id:/ {print $4}') &&
        [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "the window did not appear"; exit 1; }
# Let the first paint finish before the picture is taken.
sleep 1
mkdir -p "$root/docs"
import -display "$display" -window "$window" "$root/docs/screenshot.png"
echo "Saved $root/docs/screenshot.png"
