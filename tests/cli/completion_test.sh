#!/usr/bin/env bash
# The bash completion of webhook-send, asked as bash asks it: every option --help lists and no
# other, the names --sample and --style take, files after --card, nothing after a free value.
# Usage: completion_test.sh COMPLETION_FILE WEBHOOK_SEND
set -uo pipefail
source "$1"
program="$2"
failed=0

# What bash would offer for the words given, the last being the one under the cursor.
offers() {
    COMP_WORDS=(webhook-send "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _webhook_send
    [ "${#COMPREPLY[@]}" -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

expect() {
    local what="$1" expected="$2" got="$3"
    if [ "$got" != "$expected" ]; then
        printf 'FAIL %s\n  expected: %s\n  got:      %s\n' "$what" "${expected//$'\n'/ }" \
            "${got//$'\n'/ }"
        failed=1
    else
        echo "ok   $what"
    fi
}

[ "$(complete -p webhook-send)" = "complete -F _webhook_send webhook-send" ] ||
    { echo "FAIL the completion is not registered for webhook-send"; failed=1; }

# The options the program itself lists, so that the two cannot drift apart.
listed="$("$program" --help | grep -oE '^ +(-[a-z],)?--[a-z-]+' | tr ',' '\n' |
    sed 's/^ *//' | LC_ALL=C sort)"
[ -n "$listed" ] || { echo "FAIL no options read from --help"; exit 1; }
expect "options after -" "$listed" "$(offers -)"
expect "an option begun" $'--retry\n--retry-may-duplicate' "$(offers --ret)"
expect "--sample names" $'adaptive\nmessagecard\nnotification' "$(offers --sample '')"
expect "--sample begun" "adaptive" "$(offers --sample ad)"
expect "--style names" "attention" "$(offers --title T --style att)"
expect "nothing after a free value" "" "$(offers --text '')"
expect "nothing for the URL" "" "$(offers --check h)"

# Files after --card, spaces and all, and - for standard input.
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
touch "$folder/card one.json" "$folder/card-two.json" "$folder/other.txt"
cd "$folder"
expect "files after --card" $'card one.json\ncard-two.json' "$(offers --card car)"
expect "standard input after --card" "-" "$(offers --card -)"
exit "$failed"
