#!/usr/bin/env bash
# Builds what the Windows build links, from Debian's own sources, for x86_64 MinGW-w64: OpenSSL,
# libcurl on it, cpp-httplib (headers only) for the sink's tests, Qt's base module and
# GoogleTest. (The sink's Boost is headers alone: scripts/test-windows.sh takes Debian's.) The
# result goes to a cache folder keyed by the source versions and the recipe number below, and is
# reused while they stay the same.
# Prints the folder on its last line. About 45 minutes on 2 cores the first time (56 while other
# builds shared the cores).
# The project then cross-builds with:
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#       -DWK_WINDOWS_DEPS="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DQT_HOST_PATH=/usr \
#       -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DCMAKE_BUILD_TYPE=Release
set -euo pipefail
# Bump when a build option below changes: it is part of the cache key, with the source versions.
recipe=3
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/webhook-tester"
mkdir -p "$cache"
jobs="$(nproc)"

# Debian's source packages through a private list, leaving the system's apt set-up alone. The list
# is the machine's own Debian sources (its mirror, proxy or snapshot) as deb-src lines: only the
# entries for this release's suites, so that other vendors' repositories, which serve no sources,
# stay out.
apt_private=(-o "Dir::Etc::SourceList=$cache/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
             -o "Dir::State::Lists=$cache/lists" -o "Dir::Cache=$cache/apt-cache")
mkdir -p "$cache/lists/partial" "$cache/apt-cache/archives/partial"
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
eval "$(apt-config shell source_list Dir::Etc::sourcelist/f source_parts Dir::Etc::sourceparts/d)"
machine_sources() {
    local file
    for file in "$source_list" "$source_parts"*.list; do
        [ -f "$file" ] || continue
        # One-line format: deb [options] URI suite component...
        awk -v release="$codename" '
            /^[ \t]*(deb|deb-src)[ \t]/ {
                sub(/#.*/, ""); n = split($0, f, /[ \t]+/); i = 1; while (f[i] == "") i++
                i++; signed = ""
                if (f[i] ~ /^\[/) {
                    closed = 0
                    while (i <= n) {
                        if (f[i] ~ /^(\[)?signed-by=/) { signed = f[i]; sub(/^\[?signed-by=/, "", signed); sub(/\]$/, "", signed) }
                        if (f[i] ~ /\]$/) { i++; closed = 1; break }
                        i++
                    }
                    if (!closed) {
                        print FILENAME ":" FNR ": the options bracket [ is never closed" > "/dev/stderr"
                        exit 1
                    }
                }
                uri = f[i]; suite = f[i + 1]; comps = ""
                for (j = i + 2; j <= n; j++) if (f[j] != "") comps = comps " " f[j]
                if (suite == release || index(suite, release "-") == 1)
                    print (signed == "" ? "" : "[signed-by=" signed "] ") uri " " suite comps
            }' "$file" || return 1
    done
    for file in "$source_parts"*.sources; do
        [ -f "$file" ] || continue
        # deb822 format: one stanza per entry; continuation lines (an inline key) are skipped.
        awk -v release="$codename" '
            function flush(   u, s, nu, ns, us, ss, a, b) {
                if (types ~ /(^| )deb(-src)?( |$)/ && enabled != "no") {
                    nu = split(uris, us, / +/); ns = split(suites, ss, / +/)
                    for (a = 1; a <= nu; a++) for (b = 1; b <= ns; b++)
                        if (us[a] != "" && (ss[b] == release || index(ss[b], release "-") == 1))
                            print (signed ~ /^\// ? "[signed-by=" signed "] " : "") us[a] " " ss[b] " " comps
                }
                types = uris = suites = comps = signed = enabled = ""
            }
            /^#/ { next }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]/ { next }
            {
                key = tolower($0); sub(/:.*/, "", key); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
                sub(/[ \t]+$/, "", value); gsub(/[ \t]+/, " ", value)
                if (key == "types") types = value; else if (key == "uris") uris = value
                else if (key == "suites") suites = value; else if (key == "components") comps = value
                else if (key == "signed-by") signed = value; else if (key == "enabled") enabled = tolower(value)
            }
            END { flush() }' "$file"
    done
}
sources="$(machine_sources | sort -u | sed 's/^/deb-src /')"
if [ -z "$codename" ] || [ -z "$sources" ]; then
    echo "This machine's apt configuration names no Debian sources for ${codename:-its release}" \
         "(in $source_list or ${source_parts}): the Windows dependencies are built from them." >&2
    exit 1
fi
printf '%s\n' "$sources" >"$cache/sources.list"
update_log="$(mktemp)"
trap 'rm -f "$update_log"' EXIT
status=0
apt-get "${apt_private[@]}" update -qq >"$update_log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    grep -v '^W: Download is performed unsandboxed' "$update_log" >&2 || true
    echo "apt-get update for Debian's source lists failed (exit status $status)." >&2
    exit 1
fi
# The newest version the mirror serves: an index can name a version whose files are gone.
mkdir -p "$cache/sources"
fetch_source() {
    local version
    for version in $(apt-cache "${apt_private[@]}" showsrc "$1" | awk '/^Version:/ {print $2}' |
                     sort -urV); do
        if (cd "$cache/sources" && apt-get "${apt_private[@]}" source --download-only -qq \
                "$1=$version" >/dev/null 2>&1); then
            echo "$version"
            return 0
        fi
    done
    echo "No source of $1 could be fetched" >&2
    return 1
}
openssl_version="$(fetch_source openssl)"
curl_version="$(fetch_source curl)"
qt_version="$(fetch_source qt6-base)"
cli11_version="$(fetch_source cli11)"
json_version="$(fetch_source nlohmann-json3)"
httplib_version="$(fetch_source cpp-httplib)"
gtest_version="$(dpkg-query -W -f='${Version}' googletest)"
key="$(printf '%s\n' "$recipe" "$openssl_version" "$curl_version" "$qt_version" \
           "$gtest_version" "$cli11_version" "$json_version" "$httplib_version" |
       cat - "$root/cmake/mingw-w64-x86_64.cmake" | sha256sum | cut -c1-16)"
prefix="$cache/deps-$key"
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
echo "Building the Windows dependencies into $prefix (openssl $openssl_version, curl" \
     "$curl_version, qt6-base $qt_version); about 45 minutes on 2 cores." >&2
# The build goes to a folder of its own; the one in use stays until this one is complete, so a
# failed or interrupted build leaves the last good one (its installed paths are fixed, hence no
# rename). An incomplete folder of the same key is from such a build and starts again.
work="$cache/build-$key"
rm -rf "$prefix" "$work"
trap 'rm -f "$update_log"; [ -f "$prefix/.complete" ] || rm -rf "$prefix" "$work"' EXIT
mkdir -p "$prefix" "$work"
cd "$work"
toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DWK_WINDOWS_DEPS="$prefix"
           -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -G Ninja)

dscs=("openssl_${openssl_version#*:}" "curl_${curl_version#*:}" "qt6-base_${qt_version#*:}"
      "cli11_${cli11_version#*:}" "nlohmann-json3_${json_version#*:}"
      "cpp-httplib_${httplib_version#*:}")
for dsc in "${dscs[@]}"; do
    dpkg-source --no-check -x "$cache/sources/$dsc.dsc" >&2
done

echo "== OpenSSL" >&2
# OpenSSL reads its configuration, engines and providers from folders fixed when it is built.
# They are under C:/Program Files/OpenSSL, which only administrators can write to: a folder of
# this machine would become C:\root\... there, which any user can create and fill. (Configure
# takes a Windows path only as the prefix; the others follow from it.)
windows_prefix="C:/Program Files/OpenSSL"
(cd openssl-*/ &&
 ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- shared no-tests \
     --prefix="$windows_prefix" --libdir=lib >&2 &&
 make -j"$jobs" build_sw >&2 && make install_sw DESTDIR="$work/openssl-stage/" >&2)
cp -a "$work/openssl-stage/$windows_prefix/." "$prefix/"
sed -i "s|$windows_prefix|$prefix|g" "$prefix"/lib/pkgconfig/*.pc

echo "== libcurl" >&2
cmake -S curl-*/ -B curl-build "${toolchain[@]}" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DCURL_USE_SCHANNEL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DCURL_ZLIB=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON -DHTTP_ONLY=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none >&2
cmake --build curl-build -j"$jobs" >&2
cmake --install curl-build >&2

echo "== CLI11 and nlohmann-json (headers only)" >&2
cmake -S cli11-*/ -B cli11-build "${toolchain[@]}" -DCLI11_BUILD_TESTS=OFF \
    -DCLI11_BUILD_EXAMPLES=OFF -DCLI11_BUILD_DOCS=OFF >&2
cmake --install cli11-build >&2
cmake -S nlohmann-json3-*/ -B json-build "${toolchain[@]}" -DJSON_BuildTests=OFF >&2
cmake --install json-build >&2

echo "== cpp-httplib (headers only, on the OpenSSL above)" >&2
cmake -S cpp-httplib-*/ -B httplib-build "${toolchain[@]}" -DHTTPLIB_COMPILE=OFF \
    -DHTTPLIB_REQUIRE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DHTTPLIB_USE_ZLIB_IF_AVAILABLE=OFF \
    -DHTTPLIB_USE_BROTLI_IF_AVAILABLE=OFF >&2
cmake --install httplib-build >&2

echo "== GoogleTest" >&2
cmake -S /usr/src/googletest -B gtest-build "${toolchain[@]}" -DBUILD_GMOCK=OFF \
    -Dgtest_disable_pthreads=OFF >&2
cmake --build gtest-build -j"$jobs" >&2
cmake --install gtest-build >&2

echo "== Qt base" >&2
(cd qt6-base-*/ && ./configure -prefix "$prefix" -xplatform win32-g++ -qt-host-path /usr \
     -release -shared -nomake examples -nomake tests -no-feature-sql -no-feature-network \
     -no-dbus -no-opengl -no-feature-vulkan -no-feature-printsupport -no-feature-concurrent \
     -no-feature-xml -no-icu -no-feature-tabletevent -qt-zlib -qt-libpng -no-libjpeg -qt-pcre \
     -qt-freetype -qt-harfbuzz -no-feature-sql-sqlite \
     -- "${toolchain[@]}" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >&2 &&
 cmake --build . -j"$jobs" >&2 && cmake --install . >&2)

# Which checkout made it: another one sharing the cache may need other builds.
printf '%s\n' "$root" >"$prefix/.checkout"
touch "$prefix/.complete"
cd "$cache"
rm -rf "$work"
# Only now are this checkout's builds for other sources or options of no further use, nor the
# source packages that no build here uses any more.
for old in "$cache"/deps-*; do
    [ "$old" != "$prefix" ] && [ "$(cat "$old/.checkout" 2>/dev/null)" = "$root" ] &&
        rm -rf "$old"
done
keep="$(for dsc in "${dscs[@]}"; do
    echo "$dsc.dsc"
    # The files a .dsc lists: the lines after "Files:", each "md5 size name".
    awk '/^Files:/ { files = 1; next } /^[^ ]/ { files = 0 } files && NF == 3 { print $3 }' \
        "$cache/sources/$dsc.dsc"
done)"
for file in "$cache"/sources/*; do
    [ -f "$file" ] || continue
    grep -qxF "$(basename "$file")" <<<"$keep" || rm -f "$file"
done
echo "$prefix"
