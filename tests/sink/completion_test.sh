#!/usr/bin/env bash
# The bash completion of webhook-sink, asked as bash asks it: every option --help lists and no
# other, files for both values of --tls, nothing after a free value.
# Usage: completion_test.sh COMPLETION_FILE WEBHOOK_SINK
set -uo pipefail
source "$1"
program="$2"
command=webhook-sink
source "$(dirname "${BASH_SOURCE[0]}")/../support/completion_lib.sh"

expect "nothing after a free value" "" "$(offers --port '')"
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
touch "$folder/cert.pem" "$folder/key.pem"
cd "$folder"
expect "the certificate after --tls" "cert.pem" "$(offers --tls ce)"
expect "the key after it" "key.pem" "$(offers --tls cert.pem ke)"
exit "$failed"
