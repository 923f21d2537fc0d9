#!/usr/bin/env bash
# Saves a picture of webhook-sink's page, docs/sink.png: a CI job's card drawn as the channel
# draws it, light and dark, and one the flow would not show. Builds first (scripts/setup.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib.sh"
bash "$root/scripts/setup.sh" app
wk_install_packages chromium

wk_scratch_dir scratch
"$root/build/sink/webhook-sink" >"$scratch/sink.out" 2>&1 &
sink=$!
wk_on_exit "kill $sink 2>/dev/null"
for _ in $(seq 1 100); do
    grep -q '^Workflow URL: ' "$scratch/sink.out" 2>/dev/null && break
    sleep 0.1
done
export WEBHOOK_URL="$(sed -n 's/^Workflow URL: //p' "$scratch/sink.out")"
send="$root/build/cli/webhook-send"
printf '%s' '{"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive","contentUrl":null,"content":{"type":"AdaptiveCard","version":"1.5","body":[{"type":"Table","columns":[{"width":1}],"rows":[]}]}}]}' |
    "$send" -q --force --card - >/dev/null
"$send" -q --title "Build 128 passed on main" --style good \
    --text "All **412** tests passed in 4 min 12 s." --fact "Branch=main" \
    --fact "Commit=4f2c9e1" --fact "Started by=Jamie Example" \
    --link "Open the build=https://ci.example.com/builds/128" >/dev/null
timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$scratch/profile" --virtual-time-budget=5000 --hide-scrollbars \
    --window-size=1000,1050 --screenshot="$root/docs/sink.png" \
    "${WEBHOOK_URL%%/powerautomate/*}/" 2>/dev/null
echo "docs/sink.png written"
