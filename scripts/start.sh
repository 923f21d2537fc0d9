#!/usr/bin/env bash
# Sets up, builds and starts the tester.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" app
app="$root/build/ui/webhook-tester"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Built $app, but there is no display to show its window on (neither DISPLAY nor"
    echo "WAYLAND_DISPLAY is set). Start it from a desktop session."
    exit 0
fi
exec "$app"
