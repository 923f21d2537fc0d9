#!/usr/bin/env bash
# Builds the Windows installer from the folder that the zip holds, then installs, installs again,
# upgrades, refuses a downgrade and uninstalls it under Wine, in a Wine prefix of its own.
# Usage (from scripts/test-windows.sh): scripts/windows-msi.sh STAGE_FOLDER OUTPUT.msi VERSION
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib.sh"
stage="$(cd "$1" && pwd)"
msi="$2"
version="$3"
wxs="$root/packaging/webhook-tester.wxs"
wine=/usr/lib/wine/wine64
wk_scratch_dir scratch

# The product code follows from the version, so that one version always has the same code and
# each new version another: a name-based UUID under the product's UpgradeCode.
upgrade_code="$(sed -n 's/.*UpgradeCode="{\([0-9A-F-]*\)}".*/\1/p' "$wxs")"
[ -n "$upgrade_code" ] || { echo "no UpgradeCode in $wxs"; exit 1; }
product_code() {
    uuidgen --sha1 --namespace "$upgrade_code" --name "webhook-tester $1" | tr a-z A-Z
}

# wixl reads a relative source path from its working folder; the icon is the window's own.
size_kb="$(du -sk --apparent-size "$stage" | cut -f1)"
cp "$root/ui/icons/webhook-tester.ico" "$scratch/webhook-tester.ico"
ln -sfn "$stage" "$scratch/stage"
build_msi() { # VERSION OUTPUT
    (cd "$scratch" && wixl -a x64 -D Version="$1" -D ProductCode="{$(product_code "$1")}" \
        -D SourceDir=stage -D IconFile=webhook-tester.ico -D SizeKB="$size_kb" -o "$2" "$wxs")
}
build_msi "$version" "$msi"

# The database says what it installs: every file of the zip, and the product's identity.
msi_files="$(msiinfo export "$msi" File | tail -n +4 | cut -f3 | sed 's/^[^|]*|//' | sort)"
zip_files="$(find "$stage" -type f -printf '%f\n' | sort)"
[ "$msi_files" = "$zip_files" ] ||
    { echo "the MSI's files differ from the zip's:"; diff <(echo "$zip_files") <(echo "$msi_files"); exit 1; }
properties="$(msiinfo export "$msi" Property)"
for expected in "ProductName	Webhook Tester" "ProductVersion	$version" \
    "Manufacturer	The Webhook Tester authors" "UpgradeCode	{$upgrade_code}" \
    "ProductCode	{$(product_code "$version")}" "ALLUSERS	1" "ARPPRODUCTICON	WebhookTester.ico"; do
    grep -qxF "$expected" <<<"${properties//$'\r'/}" ||
        { echo "the MSI's Property table lacks: $expected"; exit 1; }
done

# A fresh prefix, as on a new machine; Wine's menu builder must not touch this machine's menus.
export WINEPREFIX="$scratch/wine" WINEDEBUG=-all WINEPATH=
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset QT_PLUGIN_PATH
"$wine" wineboot -i >/dev/null 2>&1
/usr/lib/wine/wineserver -w

installed="$WINEPREFIX/drive_c/Program Files/Webhook Tester"
uninstall_key() { echo "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{$(product_code "$1")}"; }
msiexec() { # ARGUMENTS...; the exit code of msiexec, once Wine is done with it
    local code=0
    (cd / && "$wine" msiexec "$@" /qn >/dev/null 2>&1) || code=$?
    /usr/lib/wine/wineserver -w
    return "$code"
}
# A key's values; fails when there is no such key (Wine's reg says so on standard output).
registry() {
    local out
    out="$(cd / && "$wine" reg query "$@" 2>/dev/null)" || return 1
    tr -d '\r' <<<"$out"
}
check_installed() { # VERSION
    diff -r "$stage" "$installed" >/dev/null || { echo "the installed folder is not the zip's"; exit 1; }
    # Windows puts a per-machine shortcut in the common Start menu; Wine in the user's.
    find "$WINEPREFIX/drive_c" -path '*/Start Menu/Programs/Webhook Tester.lnk' | grep -q . ||
        { echo "no Start-menu shortcut"; exit 1; }
    local entry value
    entry="$(registry "$(uninstall_key "$1")")" || { echo "$1 is not in Apps"; exit 1; }
    entry="${entry//    /	}"
    for value in "DisplayName	REG_SZ	Webhook Tester" "DisplayVersion	REG_SZ	$1" \
        "Publisher	REG_SZ	The Webhook Tester authors" "Size	REG_SZ	$size_kb"; do
        grep -qF "$value" <<<"$entry" || { echo "Apps lacks $value for $1:"; echo "$entry"; exit 1; }
    done
    # Apps shows the icon that the install keeps for it (Wine does not name it in the entry).
    [ -f "$WINEPREFIX/drive_c/windows/Installer/{$(product_code "$1")}/WebhookTester.ico" ] ||
        { echo "no icon kept for Apps"; exit 1; }
}

echo "== msi: install"
msiexec /i "$msi" || { echo "msiexec /i failed"; exit 1; }
check_installed "$version"
sent="$(cd / && "$wine" "$installed/webhook-send.exe" --version | tr -d '\r')"
[ "$sent" = "webhook-send $version" ] || { echo "the installed webhook-send does not start"; exit 1; }
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" bash -c '
    cd / && "$1" "$2" & app=$!
    found=$(timeout 60 xdotool search --sync --name "^Form11$" | head -n 1)
    /usr/lib/wine/wineserver -k
    wait $app 2>/dev/null || true
    [ -n "$found" ] || { echo "the installed window did not appear"; exit 1; }
' _ "$wine" "$installed/webhook-tester.exe"

echo "== msi: the same again"
msiexec /i "$msi" || { echo "installing the same MSI again failed"; exit 1; }
check_installed "$version"

echo "== msi: upgrade, then downgrade"
# Windows Installer compares the first three fields of a version only: 1.0.0.1 would be the same.
later="$(echo "$version" | awk -F. -v OFS=. '{ $3 = $3 + 1; $4 = 0; print }')"
build_msi "$later" "$scratch/later.msi"
msiexec /i "$scratch/later.msi" || { echo "the upgrade failed"; exit 1; }
check_installed "$later"
if registry "$(uninstall_key "$version")" >/dev/null; then echo "the upgrade left $version in Apps"; exit 1; fi
if msiexec /i "$msi"; then echo "a downgrade was not refused"; exit 1; fi
check_installed "$later"

echo "== msi: uninstall"
msiexec /x "$scratch/later.msi" || { echo "msiexec /x failed"; exit 1; }
leftovers="$(find "$WINEPREFIX/drive_c" -iname '*webhook*' 2>/dev/null)"
[ -z "$leftovers" ] || { echo "the uninstall left:"; echo "$leftovers"; exit 1; }
if registry "$(uninstall_key "$later")" >/dev/null; then echo "the uninstall left Apps' entry"; exit 1; fi
if registry 'HKLM\Software\Webhook Tester' >/dev/null; then echo "the uninstall left the registry key"; exit 1; fi
echo "wrote $msi ($(du -h "$msi" | cut -f1)); it installs, installs again, upgrades, refuses a downgrade and uninstalls under Wine"
