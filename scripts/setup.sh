#!/usr/bin/env bash
# Installs the Debian packages the build needs that are missing, then configures and builds.
# Usage: scripts/setup.sh app|test
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
profile="${1:-app}"

packages=(build-essential cmake ninja-build pkg-config ca-certificates
          libcurl4-openssl-dev libssl-dev qt6-base-dev fonts-dejavu-core libcli11-dev
          nlohmann-json3-dev)
tests=OFF
if [ "$profile" = test ]; then
    packages+=(libgtest-dev curl nodejs binutils-mingw-w64-i686 clang libclang-rt-14-dev
               locales desktop-file-utils appstream lintian xvfb xauth xdotool iproute2 man-db)
    tests=ON
fi

bash "$root/scripts/install-packages.sh" "${packages[@]}"

# The tests check that protocol text ignores the user's locale under a Turkish one.
if [ "$profile" = test ] && ! locale -a 2>/dev/null | grep -qi '^tr_TR\.utf-\?8$'; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" localedef -i tr_TR -f UTF-8 tr_TR.UTF-8
fi

cmake -S "$root" -B "$root/build" -G Ninja -DWK_BUILD_TESTS="$tests" >/dev/null
cmake --build "$root/build"
