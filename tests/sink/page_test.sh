#!/usr/bin/env bash
# webhook-sink's page in Debian's headless Chromium: posts arrive through webhook-send, and the
# page, as the browser leaves it, must hold each card drawn by the renderer (the heading, the text,
# the fact rows and the button titles as rendered elements), the notice for a 1.5 card, and none
# of a poster's markup run. The browser's network log must name the sink alone.
# Usage: page_test.sh SINK SEND
set -euo pipefail
sink="$1"
send="$2"
browser="$(command -v chromium || true)"
[ -n "$browser" ] || { echo "chromium is missing (Debian: apt-get install chromium)"; exit 1; }

scratch="$(mktemp -d)"
pid=""
jpid=""
cleanup() {
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
    [ -z "$jpid" ] || kill "$jpid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

"$sink" >"$scratch/sink.out" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
    grep -q '^Workflow URL: ' "$scratch/sink.out" 2>/dev/null && break
    sleep 0.1
done
url="$(sed -n 's/^Workflow URL: //p' "$scratch/sink.out")"
[ -n "$url" ] || { echo "the sink printed no URL"; cat "$scratch/sink.out"; exit 1; }
origin="${url%%/powerautomate/*}"

export WEBHOOK_URL="$url"
"$send" -q --title "Build 42 passed on main" --text "All **412** tests passed." \
    --fact "Branch=feat/login" --fact "Commit=4f2c9e1" \
    --link "Open the build=https://ci.example.com/builds/42" >/dev/null
# Markup in the poster's text: drawn as text, never run.
"$send" -q --title "Hostile <script>document.body.dataset.pwned='script'</script>" \
    --text "<img src=x onerror=\"document.body.dataset.pwned='img'\"> [link](javascript:document.body.dataset.pwned='link')" \
    >/dev/null
printf '%s' '{"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive","contentUrl":null,"content":{"type":"AdaptiveCard","version":"1.5","body":[{"type":"TextBlock","text":"Too new"}]}}]}' |
    "$send" -q --force --card - >/dev/null 2>&1
# A card the flow fails on: drawn, under the word that nothing is posted.
printf '%s' '{"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive","contentUrl":null,"content":{"type":"AdaptiveCard","version":"1.4","body":[{"type":"TextBlock","text":"Vote"}],"actions":[{"type":"Action.OpenUrl","title":"Yes","url":"/vote"}]}}]}' |
    "$send" -q --force --card - >/dev/null 2>&1
# A legacy card: its run fails, and beside it the Adaptive Card it converts to is drawn.
"$send" --sample messagecard | "$send" -q --force --card - >/dev/null 2>&1

run_browser() {
    timeout 60 "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
        --disable-background-networking --disable-component-update --disable-sync \
        --user-data-dir="$scratch/profile" --virtual-time-budget=5000 "$@" 2>/dev/null
}
run_browser --log-net-log="$scratch/net.json" --dump-dom "$origin/" | tr -d '\n' >"$scratch/dom.html"

# The same drawing, written into one file by webhook-send --preview and opened from disk.
"$send" --preview "$scratch/preview.html" --title "Preview of build 43" --fact "Branch=main" \
    --link "Open the build=https://ci.example.com/builds/43" \
    --text "<img src=x onerror=\"document.body.dataset.pwned='preview'\">" >/dev/null
run_browser --dump-dom "file://$scratch/preview.html" | tr -d '\n' >"$scratch/preview-dom.html"
"$send" --sample messagecard >"$scratch/legacy.json"
"$send" --convert --card "$scratch/legacy.json" --preview "$scratch/converted.html" >/dev/null 2>&1
run_browser --dump-dom "file://$scratch/converted.html" | tr -d '\n' >"$scratch/converted-dom.html"

failed=0
expect() {
    if grep -qE "$2" "$scratch/dom.html"; then
        echo "ok   $1"
    else
        echo "FAIL $1"
        failed=1
    fi
}
expect_not() {
    if grep -qE "$2" "$scratch/dom.html"; then
        echo "FAIL $1"
        failed=1
    else
        echo "ok   $1"
    fi
}
expect "five arrivals" '5 posts so far'
expect "the heading, drawn" 'class="ac-textBlock"[^>]*>.{0,200}Build 42 passed on main'
expect "the text, its Markdown drawn" '<strong>412</strong>'
expect "the fact rows" 'class="ac-fact-title"[^>]*><div class="ac-textBlock"[^>]*><p[^>]*>Branch</p>.{0,300}class="ac-fact-value"[^>]*><div class="ac-textBlock"[^>]*><p[^>]*>feat/login</p>'
expect "the button title" 'class="ac-pushButton[^"]*".{0,400}Open the build'
expect "the 1.5 card's notice" "We're sorry, this card couldn't be displayed"
expect "a failed run's card, marked" 'Nothing is posted: [^<]*not an absolute[^<]*The card, as it would be drawn:.{0,400}class="ac-textBlock"[^>]*>.{0,800}Vote'
expect "a MessageCard's failed run" 'Nothing is posted: a MessageCard is taken'
expect "a MessageCard drawn as its conversion, its left-out buttons named" 'As an Adaptive Card: the conversion[^<]*</p><ul class="notes"><li>the button "Approve" calls an HTTP endpoint'
expect "the conversion's card, drawn" '<strong>Pending approval</strong>'
expect "the converted card, to copy" 'The converted card, to copy'
expect "the posted markup, shown as text" '&lt;img src=x onerror='
expect_not "no poster's script ran" 'data-pwned'
expect_not "no poster's element was made" '<img src="x"'

cp "$scratch/preview-dom.html" "$scratch/dom.html"
expect "the preview: the heading, drawn" 'class="ac-textBlock"[^>]*>.{0,200}Preview of build 43'
expect "the preview: the button title" 'class="ac-pushButton[^"]*".{0,400}Open the build'
expect "the preview says nothing was sent" 'A preview: nothing was sent'
expect_not "the preview: no poster's script ran" 'data-pwned'

cp "$scratch/converted-dom.html" "$scratch/dom.html"
expect "a preview of --convert, marked, its notes listed" 'Converted from a MessageCard \(--convert\); left out or drawn otherwise:</p><ul class="notes"><li>the button "Approve"'
expect "a preview of --convert: the card, drawn" '<strong>Pending approval</strong>'
expect "a preview of --convert: posted" 'The run: posted'

# The --json line of a MessageCard carries the card it converts to, and what that leaves out.
"$sink" --json >"$scratch/json.out" 2>&1 &
jpid=$!
for _ in $(seq 1 100); do
    [ -s "$scratch/json.out" ] && break
    sleep 0.1
done
# Its output is JSON throughout, the start an object of its own, as the man page's jq line reads it.
WEBHOOK_URL="$(head -n 1 "$scratch/json.out" | jq -r .workflow_url)" "$send" -q --force \
    --card "$scratch/legacy.json" >/dev/null 2>&1 || true
for _ in $(seq 1 100); do
    [ "$(wc -l <"$scratch/json.out")" -ge 2 ] && break
    sleep 0.1
done
if jq -e . "$scratch/json.out" >/dev/null; then
    echo "ok   webhook-sink --json | jq reads every line"
else
    echo "FAIL webhook-sink --json | jq reads every line"
    failed=1
fi
if sed -n 2p "$scratch/json.out" | node -e '
    const line = JSON.parse(require("fs").readFileSync(0, "utf8"));
    const card = JSON.parse(line.converted).attachments[0].content;
    process.exit(line.verdict === "failed" && card.type === "AdaptiveCard" &&
                 line.conversion_notes.length === 3 ? 0 : 1);
'; then echo "ok   the --json line carries the conversion"; else echo "FAIL the --json line carries the conversion"; failed=1; fi

# Every request the page made went to the sink: those in the page's network partition (the
# browser's own traffic, its update and account checks, has none and is not the page's).
if node -e '
    const log = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const origin = process.argv[2];
    const site = origin.replace(/:[0-9]+$/, "");
    const start = log.constants.logEventTypes.URL_REQUEST_START_JOB;
    const page = log.events.filter((e) => e.type === start && e.params &&
        String(e.params.network_isolation_key).startsWith(site));
    const outside = page.filter((e) => !e.params.url.startsWith(origin + "/"));
    if (page.length === 0 || outside.length > 0) {
        console.log("FAIL the page asked elsewhere: " +
                    (outside.map((e) => e.params.url).join(" ") || "no request logged"));
        process.exit(1);
    }
    console.log("ok   the page asked the sink alone (" + page.length + " requests)");
' "$scratch/net.json" "$origin"; then :; else failed=1; fi
exit "$failed"
