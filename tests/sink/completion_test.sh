#!/usr/bin/env bash
# The bash completion of webhook-sink, asked as bash asks it: every option --help lists and no
# other, files for both values of --tls, nothing after a free value.
# Usage: completion_test.sh COMPLETION_FILE WEBHOOK_SINK
set -uo pipefail
source "$1"
program="$2"
failed=0

offers() {
    COMP_WORDS=(webhook-sink "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _webhook_sink
    [ "${#COMPREPLY[@]}" -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}
expect() {
    if [ "$3" != "$2" ]; then
        printf 'FAIL %s\n  expected: %s\n  got:      %s\n' "$1" "${2//$'\n'/ }" "${3//$'\n'/ }"
        failed=1
    else
        echo "ok   $1"
    fi
}

listed="$("$program" --help | grep -oE '^ +(-[a-z],)?--[a-z-]+' | tr ',' '\n' | sed 's/^ *//' |
    LC_ALL=C sort)"
[ -n "$listed" ] || { echo "FAIL no options read from --help"; exit 1; }
expect "options after -" "$listed" "$(offers -)"
expect "nothing after a free value" "" "$(offers --port '')"
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
touch "$folder/cert.pem" "$folder/key.pem"
cd "$folder"
expect "the certificate after --tls" "cert.pem" "$(offers --tls ce)"
expect "the key after it" "key.pem" "$(offers --tls cert.pem ke)"
exit "$failed"
