#!/usr/bin/env bash
# Cross-builds both programs and their tests for 64-bit Windows, runs the tests under Wine and
# writes build-windows/webhook-tester-1.0.0.0-win64.zip, one folder with the programs, every DLL
# they need and their documents, and beside it the installer made from the same folder
# (scripts/windows-msi.sh). The first run builds the Windows dependencies (scripts/windows-deps.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib.sh"
build="$root/build-windows"

wk_install_packages "${wk_windows_packages[@]}"
prefix="$(bash "$root/scripts/windows-deps.sh" | tail -n 1)"
# The MinGW runtime's DLLs, where this Debian's cross compiler keeps them.
runtime=()
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    found="$(readlink -f "$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")")"
    [ -f "$found" ] || { echo "the cross compiler does not know where $dll is"; exit 1; }
    runtime+=("$found")
done
runtime_path="$(for dll in "${runtime[@]}"; do dirname "$dll"; done | sort -u | paste -sd ';')"

# Boost's Beast and Asio are headers alone, the same for every system: Debian's, from a folder
# that holds them and nothing else of the build machine's.
mkdir -p "$build/boost-include"
ln -sfn /usr/include/boost "$build/boost-include/boost"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DWK_WINDOWS_DEPS="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DQT_HOST_PATH=/usr \
    -DWK_BOOST_INCLUDE_DIR="$build/boost-include" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DCMAKE_BUILD_TYPE=Release \
    -DWK_BUILD_TESTS=ON -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64 >/dev/null
cmake --build "$build"

# A Wine of our own, set up headless; the DLLs are found through WINEPATH.
export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH="$prefix/bin;$runtime_path"
export QT_PLUGIN_PATH="$prefix/plugins"
# A prefix is used again only when its set-up finished; a half-made one is made anew.
if [ ! -f "$WINEPREFIX/.wk-complete" ]; then
    rm -rf "$WINEPREFIX"
    /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
    # Debian's Wine does not look in fonts-wine's folder by itself: without this the window's
    # Tahoma (and Windows' other usual fonts) fall back to whatever the host has.
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    /usr/lib/wine/wineserver -w
    touch "$WINEPREFIX/.wk-complete"
fi
# A wineserver still up from here would serve the tests without the X display below.
/usr/lib/wine/wineserver -w

echo "== tests under Wine"
# The window tests need a display: Windows' own platform plugin on a virtual X server.
xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -dpi 96" \
    ctest --test-dir "$build" --output-on-failure --timeout 300

echo "== zip"
version="$(sed -n 's/^project(.* VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")"
name="webhook-tester-$version-win64"
stage="$build/zip/$name"
rm -rf "$build/zip"
mkdir -p "$stage/platforms"
cp "$build/ui/webhook-tester.exe" "$build/cli/webhook-send.exe" "$build/sink/webhook-sink.exe" \
    "$stage/"
cp "$prefix"/bin/{Qt6Core,Qt6Gui,Qt6Widgets,libcurl,libssl-3-x64,libcrypto-3-x64}.dll "$stage/"
cp "$prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "${runtime[@]}" "$stage/"
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/platforms/*.dll
# The hints point to workflows.md, which goes beside the programs with the README and licence.
cp "$root/README.md" "$root/LICENSE" "$root/docs/workflows.md" "$stage/"
# A folder of this machine baked into a shipped library (a configuration, CA or plugin folder)
# names C:\root\... or C:\etc\... on Windows, which any user there can create and fill.
if grep -l -a -F -e "$(dirname "$prefix")/deps-" -e /etc/ssl -r "$stage"; then
    echo "the files above name a folder of the build machine"
    exit 1
fi
grep -q -a -F 'OPENSSLDIR: "C:/Program Files/OpenSSL/ssl"' "$stage/libcrypto-3-x64.dll" ||
    { echo "OpenSSL's configuration folder is not C:/Program Files/OpenSSL/ssl"; exit 1; }
rm -f "$build/$name.zip"
(cd "$build/zip" && zip -qr "$build/$name.zip" "$name")

# The zip must stand on its own wherever it is unpacked: both programs start from a folder whose
# name has spaces and letters outside ASCII, with nothing on Wine's path.
wk_scratch_dir scratch
unpacked="$scratch/Wébhook tester ünpacked"
mkdir -p "$unpacked" && unzip -q "$build/$name.zip" -d "$unpacked"
export WINEPATH=
unset QT_PLUGIN_PATH
sent="$(cd / && /usr/lib/wine/wine64 "$unpacked/$name/webhook-send.exe" --version | tr -d '\r')"
[ "$sent" = "webhook-send $version" ] || { echo "the unpacked webhook-send does not start"; exit 1; }
/usr/lib/wine/wineserver -w
# One round trip from the unpacked programs: webhook-sink answers, webhook-send says accepted.
(cd / && exec /usr/lib/wine/wine64 "$unpacked/$name/webhook-sink.exe" >"$scratch/sink.out" 2>&1) &
sink_pid=$!
for _ in $(seq 1 300); do
    grep -q '^Page: ' "$scratch/sink.out" && break
    kill -0 "$sink_pid" 2>/dev/null || break
    sleep 0.1
done
sink_url="$(tr -d '\r' <"$scratch/sink.out" | sed -n 's/^Workflow URL: //p')"
[ -n "$sink_url" ] || { echo "the unpacked webhook-sink printed no URL:"; cat "$scratch/sink.out"; exit 1; }
round_trip=0
accepted="$(cd / && WEBHOOK_URL="$sink_url" /usr/lib/wine/wine64 "$unpacked/$name/webhook-send.exe" \
    --title "From the zip" --text "A round trip." | tr -d '\r')" || round_trip=$?
/usr/lib/wine/wineserver -k
wait "$sink_pid" 2>/dev/null || true
[ "$round_trip" -eq 0 ] && [[ "$accepted" == Accepted:* ]] ||
    { echo "the unpacked programs' round trip ended $round_trip: $accepted"; cat "$scratch/sink.out"; exit 1; }
grep -q 'POST /powerautomate/.*sig=\*\*\*.*202 Accepted; the run: posted' "$scratch/sink.out" ||
    { echo "the unpacked webhook-sink did not report the post:"; cat "$scratch/sink.out"; exit 1; }
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" bash -c '
    /usr/lib/wine/wine64 "$1" & app=$!
    found=$(timeout 60 xdotool search --sync --name "^Form11$" | head -n 1)
    /usr/lib/wine/wineserver -k
    wait $app 2>/dev/null || true
    [ -n "$found" ] || { echo "the unpacked window did not appear"; exit 1; }
' _ "$unpacked/$name/webhook-tester.exe"
echo "wrote $build/$name.zip ($(du -h "$build/$name.zip" | cut -f1)); its programs start from it"

echo "== msi"
bash "$root/scripts/windows-msi.sh" "$stage" "$build/$name.msi" "$version"
