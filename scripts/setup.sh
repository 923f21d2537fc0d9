#!/usr/bin/env bash
# Installs the Debian packages the build needs that are missing, then configures and builds.
# Usage: scripts/setup.sh app|test
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib.sh"
profile="${1:-app}"

# file: CPack's Debian generator needs it for the README's package command.
packages=(build-essential cmake ninja-build pkg-config ca-certificates file
          libcurl4-openssl-dev libssl-dev qt6-base-dev fonts-dejavu-core libcli11-dev
          nlohmann-json3-dev libboost-dev)
tests=OFF
if [ "$profile" = test ]; then
    packages+=(libgtest-dev libcpp-httplib-dev curl nodejs binutils-mingw-w64-i686 clang libclang-rt-14-dev
               locales desktop-file-utils appstream lintian devscripts xvfb xauth xdotool iproute2
               man-db chromium jq)
    tests=ON
fi

# The page's accessibility test runs axe-core and Lighthouse from the npm registry; Debian's
# nodejs comes without npm, which some machines' nodejs has.
if [ "$profile" = test ] && ! command -v npm >/dev/null; then
    packages+=(npm)
fi

wk_install_packages "${packages[@]}"

# The test's npm packages, as the committed lock file names them, once for each lock file; no
# install script runs.
page_tests="$root/tests/page"
if [ "$profile" = test ] &&
    ! cmp -s "$page_tests/package-lock.json" "$page_tests/node_modules/.wk-installed-lock"; then
    (cd "$page_tests" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null)
    cp "$page_tests/package-lock.json" "$page_tests/node_modules/.wk-installed-lock"
fi

# The tests check that protocol text ignores the user's locale under a Turkish one.
if [ "$profile" = test ] && ! locale -a 2>/dev/null | grep -qi '^tr_TR\.utf-\?8$'; then
    wk_as_root localedef -i tr_TR -f UTF-8 tr_TR.UTF-8
fi

# Configured once; the test profile only switches the tests on where they are off, and the app
# profile builds whatever is configured, so alternating the two rebuilds nothing.
build="$root/build"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DWK_BUILD_TESTS="$tests" >/dev/null
elif [ "$tests" = ON ] && ! grep -qx 'WK_BUILD_TESTS:BOOL=ON' "$build/CMakeCache.txt"; then
    cmake "$build" -DWK_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$build"
