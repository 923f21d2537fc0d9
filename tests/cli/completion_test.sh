#!/usr/bin/env bash
# The bash completion of webhook-send, asked as bash asks it: every option --help lists and no
# other, the names --sample and --style take, files after --card, nothing after a free value.
# Usage: completion_test.sh COMPLETION_FILE WEBHOOK_SEND
set -uo pipefail
source "$1"
program="$2"
command=webhook-send
source "$(dirname "${BASH_SOURCE[0]}")/../support/completion_lib.sh"

[ "$(complete -p webhook-send)" = "complete -F _webhook_send webhook-send" ] ||
    { echo "FAIL the completion is not registered for webhook-send"; failed=1; }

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
expect "files after --preview" "other.txt" "$(offers --preview oth)"
exit "$failed"
