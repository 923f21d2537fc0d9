#!/usr/bin/env bash
# Builds the Debian package from build/, checks it and its metadata with the ecosystem's own
# validators, then installs it, uses it, removes it and checks that nothing of it is left.
# Installing needs root: as another user it asks sudo. scripts/setup.sh test installs the tools.
# A missing tool fails loudly.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
for tool in cpack desktop-file-validate appstreamcli lintian xvfb-run xdotool unshare ip man \
            dpkg-deb apt-get; do
    command -v "$tool" >/dev/null || { echo "package test: $tool is missing" >&2; exit 1; }
done
sudo=()
isolate=(unshare --net)
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
    isolate=(unshare --map-root-user --net)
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

echo "-- install"
files="$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|p' | grep -v '/$')"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq webhook-tester \
    >/dev/null 2>&1 || true
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "$deb" >/dev/null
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
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq webhook-tester >/dev/null
left=0
while IFS= read -r file; do
    if [ -e "$file" ] || [ -L "$file" ]; then echo "left behind: $file"; left=1; fi
done <<<"$files"
[ "$left" -eq 0 ] || exit 1
echo "package test passed: $(wc -l <<<"$files") files installed, used and removed"
