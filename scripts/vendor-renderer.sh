#!/usr/bin/env bash
# Fetches the card renderer that webhook-sink's page draws with, at exact versions, from the npm
# registry this machine's npm is configured for, checks each package against the integrity hash
# pinned below and the one the registry gives, and writes the files the page serves, with the
# licences of everything in them, to page/vendor/. The result is committed; run this only
# to change a version (then pin the new hashes), and the build embeds what is there.
# page/vendor/SHA256SUMS records each file's hash; a test checks the files against it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib.sh"
command -v npm >/dev/null || { echo "npm is missing (Debian: apt-get install npm)" >&2; exit 1; }

# name@version and its npm integrity (sha512, base64).
packages=(
    "adaptivecards@3.0.6 sha512-WDCIb2WXZ7cOHJ9HIHRNdhSt861HySVOdN2xPk2aKHAF3JvD8QGQ8/XcNFrDJxCteOog8MM7EBlXfSAR8JXKAg=="
    "markdown-it@15.0.3 sha512-+Az7Ojz3iRGu8KYMvJ6xVhvrxP3eE+vEtJX75Ow88XBpcQNV/0lGX5ZynIIBftREo4DC2jsveAMDaeltmm8QvQ=="
    # Bundled into markdown-it's browser file: their licences go beside it.
    "entities@8.1.0 sha512-kxL7msIffSuh9aaFAMD7rxAIuTRMAHMeBtgHW2yUdWw732ZNh4MehkF2gdjvtdmikkaIP9bFDDJOPlsvm7avrA=="
    "linkify-it@6.1.0 sha512-wJ/TwpSDTLepCrQoYWYIExIKg5Zchex2Nn5yk2mFnB+6PtdkHtyLx742md9csRjjOnGkKIS/RrbY7l8D6gT9Vw=="
    "mdurl@2.1.0 sha512-1+HBaOx0zi/dQWht8rNv9MYf9qqpqL/kxI0hXImU6Y547zM6Sni8BQibt7ifgMcYtQg41ao3Ivd6cnSM86inpg=="
    "punycode.js@2.3.1 sha512-uxFIHU0YlHYhDQtV4R9J6a52SLx28BCjT+4ieh7IGbgwVJWO+km431c4yRlREUAsAmt/uMjQUyQHNEPf0M39CA=="
    "uc.micro@3.0.0 sha512-U3PppEkleoTnIfi8BozMx3yju3qc/L6SwqWo2Sw+54PX+PX0q9I+r1Um5HCmqD7n9VDX5/v3vQH/AjA6deDdtw=="
)

wk_scratch_dir scratch
out="$root/page/vendor"
rm -rf "$out"
mkdir -p "$out"
for entry in "${packages[@]}"; do
    wanted="${entry%% *}"
    pinned="${entry#* }"
    name="${wanted%@*}"
    registry="$(npm view "$wanted" dist.integrity)"
    [ "$registry" = "$pinned" ] ||
        { echo "$wanted: the registry's integrity is $registry, not the pinned one" >&2; exit 1; }
    tarball="$(cd "$scratch" && npm pack "$wanted" --silent)"
    actual="sha512-$(openssl dgst -sha512 -binary "$scratch/$tarball" | base64 -w0)"
    [ "$actual" = "$pinned" ] ||
        { echo "$wanted: the package fetched does not match its integrity" >&2; exit 1; }
    mkdir -p "$scratch/$name"
    tar -xzf "$scratch/$tarball" -C "$scratch/$name"
    cp "$scratch/$name/package/LICENSE"* "$out/LICENSE.$name"
    echo "$wanted $pinned" >>"$out/VERSIONS"
done
cp "$scratch/adaptivecards/package/dist/adaptivecards.min.js" "$out/"
cp "$scratch/adaptivecards/package/dist/adaptivecards.css" "$out/"
cp "$scratch/markdown-it/package/dist/browser/markdown-it.umd.min.js" "$out/markdown-it.min.js"
(cd "$out" && sha256sum adaptivecards.min.js adaptivecards.css markdown-it.min.js LICENSE.* \
    VERSIONS >SHA256SUMS)
echo "page/vendor/ written; commit it."
