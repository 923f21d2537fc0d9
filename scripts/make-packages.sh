#!/usr/bin/env bash
# Builds the Debian packages from a clean tree, a clone of this repository's checked-in commit
# (changes not committed are left out), and leaves them in the current folder, or in the folder
# given. Prints the apt line that installs them.
# Usage: scripts/make-packages.sh [--cli-only] [FOLDER]
#   --cli-only  webhook-send alone, built without Qt: for a CI runner or image
# Installs the build's Debian packages that are missing, as root or through sudo.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib.sh"

cli_only=false
if [ "${1:-}" = --cli-only ]; then
    cli_only=true
    shift
fi
out="$(mkdir -p "${1:-.}" && cd "${1:-.}" && pwd)"

packages=(build-essential cmake ninja-build pkg-config git file libcurl4-openssl-dev libssl-dev
          libcli11-dev nlohmann-json3-dev libboost-dev)
$cli_only || packages+=(qt6-base-dev)
wk_install_packages "${packages[@]}"

wk_scratch_dir scratch
git clone --quiet --no-hardlinks "$root" "$scratch/tree"
window=(-DWK_WINDOW=ON)
$cli_only && window=(-DWK_WINDOW=OFF)
cmake -S "$scratch/tree" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${window[@]}" >/dev/null
cmake --build "$scratch/build" >/dev/null
(cd "$scratch/build" && cpack -G DEB >/dev/null)

made=()
for deb in "$scratch/build"/webhook-send_*.deb "$scratch/build"/webhook-tester_*.deb; do
    [ -f "$deb" ] || continue
    cp "$deb" "$out/"
    made+=("$out/$(basename "$deb")")
done
[ "${#made[@]}" -gt 0 ] || { echo "no package was made" >&2; exit 1; }
echo "Made ${made[*]}"
echo "Install with:"
if [ "$(id -u)" -eq 0 ]; then
    echo "  apt install ${made[*]}"
else
    echo "  sudo apt install ${made[*]}"
fi
