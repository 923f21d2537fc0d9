#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the normal build, the Debian packages' checks
# and install test, webhook-send built without Qt, the same tests built with AddressSanitizer
# and UndefinedBehaviorSanitizer, and a bounded run of every fuzz target. The tests are
# independent of each other (each has its own loopback servers, ports and folders), so CTest runs
# as many at once as there are cores.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" test

echo "== tests"
ctest --test-dir "$root/build" --output-on-failure --timeout 300 -j "$(nproc)"

echo "== package: validators, install, start, removal"
bash "$root/scripts/package-test.sh"

echo "== webhook-send alone, with Qt out of reach: the README's package for a CI image"
rm -rf "$root/build-cli"
bash "$root/scripts/make-packages.sh" --cli-only "$root/build-cli"
[ "$(ls "$root"/build-cli/*.deb)" = "$(ls "$root"/build-cli/webhook-send_*.deb)" ] ||
    { echo "the command-line build made more than the webhook-send package"; exit 1; }
dpkg-deb -x "$root"/build-cli/webhook-send_*.deb "$root/build-cli/unpacked"
"$root/build-cli/unpacked/usr/bin/webhook-send" --version
if ldd "$root/build-cli/unpacked/usr/bin/webhook-send" | grep -i qt; then
    echo "webhook-send built without the window still loads Qt"
    exit 1
fi

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DWK_BUILD_TESTS=ON -DWK_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build-asan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure --timeout 600 -j "$(nproc)"

echo "== fuzz targets, ${WK_FUZZ_SECONDS:-45} s each"
CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DWK_FUZZ=ON \
    -DWK_FUZZ_SECONDS="${WK_FUZZ_SECONDS:-45}" >/dev/null
cmake --build "$root/build-fuzz"
ctest --test-dir "$root/build-fuzz" --output-on-failure -j "$(nproc)"
