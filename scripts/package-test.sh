#!/usr/bin/env bash
# Builds the Debian packages from build/ (webhook-send, and the window, webhook-tester, which
# depends on it), checks them and their metadata with the ecosystem's own validators, then
# installs them in both orders that make sense, uses them, removes them and checks that nothing
# of them is left.
# Installing needs root: as another user it asks sudo. scripts/setup.sh test installs the tools.
# Outside CI it leaves alone a webhook-tester or webhook-send that is already installed, and
# stops.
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

# The test installs the packages and purges them. One the user installed is not this test's to
# remove: outside CI it stops instead.
for package in webhook-tester webhook-send; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' &&
        [ "${CI:-}" != true ]; then
        echo "$package is already installed on this machine, and the package test would replace"
        echo "and then purge it. Remove it first (sudo apt-get purge $package), or run with"
        echo "CI=true to let the test replace it."
        exit 1
    fi
done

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

echo "-- packages"
rm -f "$build"/webhook-tester_*.deb "$build"/webhook-send_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
send_deb="$(ls "$build"/webhook-send_*.deb)"
window_deb="$(ls "$build"/webhook-tester_*.deb)"
for deb in "$send_deb" "$window_deb"; do
    echo "$(basename "$deb"):"
    dpkg-deb --field "$deb"
    lintian --fail-on error --display-level '>=warning' "$deb" 2>&1 | grep -v '^running with root' || true
    lintian --fail-on error "$deb" >/dev/null 2>&1 || { echo "lintian found errors"; exit 1; }
    # Both programs parse what comes from the network: built with the distribution's hardening.
    if lintian --display-info "$deb" 2>&1 | grep -E '(^| )hardening-'; then
        echo "lintian finds the binaries built without the distribution's hardening"
        exit 1
    fi
done
# The command line stands without the window: nothing of Qt among its dependencies.
send_depends="$(dpkg-deb --field "$send_deb" Depends)"
if grep -qi 'qt' <<<"$send_depends"; then
    echo "webhook-send depends on Qt: $send_depends"; exit 1
fi
grep -q "webhook-send (= " <<<"$(dpkg-deb --field "$window_deb" Depends)" ||
    { echo "webhook-tester does not depend on webhook-send"; exit 1; }

listing() { dpkg-deb --fsys-tarfile "$1" | tar -t | sed -n 's|^\./|/|p' | grep -v '/$'; }
files="$(listing "$send_deb"; listing "$window_deb")"
purge() {
    wk_as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$@" >/dev/null 2>&1 || true
}
install_debs() {
    wk_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "$@" >/dev/null
}
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
# Nothing of either package is left on the system.
check_gone() {
    local left=0
    while IFS= read -r file; do
        if [ -e "$file" ] || [ -L "$file" ]; then echo "left behind: $file"; left=1; fi
    done <<<"$files"
    [ "$left" -eq 0 ] || exit 1
}
purge webhook-tester webhook-send
# Should a step below fail, what this run installed does not stay behind.
wk_on_exit 'wk_as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq webhook-tester webhook-send >/dev/null 2>&1'

echo "-- webhook-send alone"
install_debs "$send_deb"
if ldd /usr/bin/webhook-send | grep -i 'qt'; then
    echo "webhook-send alone loads Qt"; exit 1
fi
version="$(/usr/bin/webhook-send --version)"
[ "$version" = "webhook-send 1.0.0.0" ] || { echo "webhook-send --version: $version"; exit 1; }
echo "$version"
man -w webhook-send
[ -f /usr/share/doc/webhook-send/workflows.md ] || { echo "the guide is not installed"; exit 1; }
[ -f /usr/share/bash-completion/completions/webhook-send ] ||
    { echo "the bash completion is not installed"; exit 1; }
bash "$root/tests/cli/completion_test.sh" /usr/share/bash-completion/completions/webhook-send \
    /usr/bin/webhook-send >/dev/null || { echo "the installed completion fails"; exit 1; }
hardening-check --nocfprotection /usr/bin/webhook-send
# The sink comes with the command line: its own man page, and it starts and answers.
man -w webhook-sink
hardening-check --nocfprotection /usr/bin/webhook-sink
/usr/bin/webhook-sink --version
bash "$root/tests/sink/completion_test.sh" /usr/share/bash-completion/completions/webhook-sink \
    /usr/bin/webhook-sink >/dev/null || { echo "the installed sink completion fails"; exit 1; }

echo "-- the window added, then taken away again"
install_debs "$window_deb"
# Control-flow protection cannot show on Debian 12: its C start files carry no CET note, so no
# program linked there has one (/usr/bin/ls neither). The window calls no libc function on a
# buffer whose size the compiler knows and could not prove safe, so hardening-check finds no
# fortified call in it; its compile lines carry _FORTIFY_SOURCE all the same, checked here.
hardening-check --nocfprotection --nofortify /usr/bin/webhook-tester
grep -q -- '-D_FORTIFY_SOURCE=2 .*ui/main.cpp' "$build/compile_commands.json" ||
    { echo "the window is built without _FORTIFY_SOURCE"; exit 1; }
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
wk_as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq webhook-tester >/dev/null
installed webhook-send || { echo "removing the window removed webhook-send"; exit 1; }
[ ! -e /usr/bin/webhook-tester ] || { echo "the window is still installed"; exit 1; }
/usr/bin/webhook-send --version >/dev/null

echo "-- both at once, then webhook-send removed, which takes the window with it"
purge webhook-send
check_gone
install_debs "$window_deb" "$send_deb"
installed webhook-tester && installed webhook-send || { echo "both should be installed"; exit 1; }
wk_as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq webhook-send >/dev/null
installed webhook-tester && { echo "the window stayed without webhook-send"; exit 1; }
check_gone
echo "package test passed: $(wc -l <<<"$files") files in two packages, installed, used and removed"
