#!/usr/bin/env bash
# Builds the Debian package from build/, checks it and its metadata with the ecosystem's own
# validators, then installs it, uses it, removes it and checks that nothing of it is left.
# Installing needs root: as another user it asks sudo. scripts/setup.sh test installs the tools.
# Outside CI it leaves alone a webhook-tester that is already installed, and stops.
# A missing tool fails loudly.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib.sh"
build="$root/build"
for tool in cpack desktop-file-validate appstreamcli lintian hardening-check xvfb-run xdotool \
            unshare ip man dpkg-deb apt-get; do
    command -v "$tool" >/dev/null || { echo "package test: $tool is missing" >&2; exit 1; }
done
isolate=(unshare --net)
[ "$(id -u)" -eq 0 ] || isolate=(unshare --map-root-user --net)

# The test installs the package and purges it. One the user installed is not this test's to
# remove: outside CI it stops instead.
if dpkg-query -W -f='${Status}' webhook-tester 2>/dev/null | grep -q 'install ok installed' &&
    [ "${CI:-}" != true ]; then
    echo "webhook-tester is already installed on this machine, and the package test would replace"
    echo "and then purge it. Remove it first (sudo apt-get purge webhook-tester), or run with"
    echo "CI=true to let the test replace it."
    exit 1
fi

echo "-- desktop entry"
desktop-file-validate "$root/ui/org.webhooktester.WebhookTester.desktop"
out="$(desktop-file-validate "$root/ui/org.webhooktester.WebhookTester.desktop" 2>&1)"
[ -z "$out" ] || { echo "$out"; exit 1; }

echo "-- AppStream metadata"
out="$(appstreamcli validate --no-net --pedantic \
           "$root/ui/org.webhooktester.WebhookTester.metainfo.xml" 2>&1)" ||
    { echo "$out"; exit 1; }
echo "$out"
if grep -Eq '^[EW]: ' <<<"$out"; then echo "errors or warnings in the metadata"; exit 1; fi

echo "-- package"
rm -f "$build"/webhook-tester_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/webhook-tester_*.deb)"
dpkg-deb --field "$deb"
lintian --fail-on error --display-level '>=warning' "$deb" 2>&1 | grep -v '^running with root' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || { echo "lintian found errors"; exit 1; }
# Both programs parse what comes from the network: built with the distribution's hardening.
if lintian --display-info "$deb" 2>&1 | grep -E '(^| )hardening-'; then
    echo "lintian finds the binaries built without the distribution's hardening"
    exit 1
fi

echo "-- install"
files="$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|p' | grep -v '/$')"
wk_as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq webhook-tester \
    >/dev/null 2>&1 || true
wk_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "$deb" >/dev/null
# Should a step below fail, what this run installed does not stay behind.
wk_on_exit 'wk_as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq webhook-tester >/dev/null 2>&1'
# Control-flow protection cannot show on Debian 12: its C start files carry no CET note, so no
# program linked there has one (/usr/bin/ls neither). The window calls no libc function on a
# buffer whose size the compiler knows and could not prove safe, so hardening-check finds no
# fortified call in it; its compile lines carry _FORTIFY_SOURCE all the same, checked here.
hardening-check --nocfprotection /usr/bin/webhook-send
hardening-check --nocfprotection --nofortify /usr/bin/webhook-tester
grep -q -- '-D_FORTIFY_SOURCE=2 .*ui/main.cpp' "$build/compile_commands.json" ||
    { echo "the window is built without _FORTIFY_SOURCE"; exit 1; }
version="$(/usr/bin/webhook-send --version)"
[ "$version" = "webhook-send 1.0.0.0" ] || { echo "webhook-send --version: $version"; exit 1; }
echo "$version"
man -w webhook-send
man -w webhook-tester

# The window under a virtual X server, in a network namespace with loopback alone: whatever it
# does, nothing leaves the machine.
"${isolate[@]}" bash -c '
    ip link set lo up
    xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" bash -c "
        /usr/bin/webhook-tester & app=\$!
        found=\$(timeout 30 xdotool search --sync --name \"^Form11\$\" | head -n 1)
        kill \$app
        wait \$app 2>/dev/null || true
        [ -n \"\$found\" ] || { echo \"the window did not appear\"; exit 1; }
        echo \"window Form11 appeared (X id \$found)\"
    "
'

echo "-- removal"
wk_as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq webhook-tester >/dev/null
left=0
while IFS= read -r file; do
    if [ -e "$file" ] || [ -L "$file" ]; then echo "left behind: $file"; left=1; fi
done <<<"$files"
[ "$left" -eq 0 ] || exit 1
echo "package test passed: $(wc -l <<<"$files") files installed, used and removed"
