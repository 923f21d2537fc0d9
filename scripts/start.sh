#!/usr/bin/env bash
# Sets up and builds the tester.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" app
echo "Built: the webhook client library is in $root/build."
