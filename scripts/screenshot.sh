#!/usr/bin/env bash
# Shows the window on a virtual X display and saves a picture of it:
#   screenshot.sh           the Linux build, to docs/screenshot.png
#   screenshot.sh windows   the Windows zip's folder under Wine, to docs/screenshot-windows.png
#                           (after scripts/test-windows.sh)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib.sh"
packages=(xvfb x11-utils imagemagick)
if [ "${1:-}" = windows ]; then
    program="$root/build-windows/zip/webhook-tester-1.0.0.0-win64/webhook-tester.exe"
    [ -f "$program" ] || { echo "No $program: run scripts/test-windows.sh first"; exit 1; }
    # Wine's own Tahoma stand-in, as the Windows window's font.
    packages+=(wine64 fonts-wine)
    export WINEPREFIX="$root/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # Only what the folder holds: the picture is of the zip as a user unpacks it.
    export WINEPATH=
    run=(/usr/lib/wine/wine64 "$program")
    picture="$root/docs/screenshot-windows.png"
else
    bash "$root/scripts/setup.sh" app
    export QT_QPA_PLATFORM=xcb
    run=("$root/build/ui/webhook-tester")
    picture="$root/docs/screenshot.png"
fi

wk_install_packages "${packages[@]}"

# Xvfb picks a free display itself and writes its number once it is ready to serve.
wk_scratch_dir scratch
number="$scratch/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$number" &
xvfb=$!
app=""
wk_on_exit 'kill $app $xvfb 2>/dev/null'
for _ in $(seq 100); do
    [ -s "$number" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
done
[ -s "$number" ] || { echo "the virtual X server did not start"; exit 1; }
display=":$(tr -d '[:space:]' <"$number")"
xdpyinfo -display "$display" >/dev/null 2>&1 ||
    { echo "the virtual X server on $display does not answer"; exit 1; }

DISPLAY="$display" "${run[@]}" &
app=$!
window=""
for _ in $(seq 300); do
    window=$(xwininfo -display "$display" -name Form11 2>/dev/null | awk '/Window id:/ {print $4}') &&
        [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "the window did not appear"; exit 1; }
# Let the first paint finish before the picture is taken.
sleep 1
mkdir -p "$root/docs"
import -display "$display" -window "$window" "$picture"
echo "Saved $picture"
