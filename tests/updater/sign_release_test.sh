#!/usr/bin/env bash
# scripts/sign-release.sh signs a package whose Version is its semantic version's Debian form
# (a pre-release after "~") under the semantic version, and refuses a version that dpkg would
# order otherwise than the agent, or that the package does not carry.
#   sign_release_test.sh <source dir>
set -euo pipefail
source=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v minisign >/dev/null || { echo "no minisign; skipped"; exit 77; }

minisign -G -W -p "$work/key.pub" -s "$work/key" >/dev/null
# A package of the given Version; prints its path.
package() {
  local root=$work/root-$1
  mkdir -p "$root/DEBIAN"
  printf 'Package: agent\nVersion: %s\nArchitecture: amd64\nMaintainer: Tests <t@example.org>\nDescription: test\n' \
    "$1" >"$root/DEBIAN/control"
  local deb=$work/agent_$1_amd64.deb
  dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null
  echo "$deb"
}
sign() {
  local deb=$1; shift
  bash "$source/scripts/sign-release.sh" --key "$work/key" --pubkey "$work/key.pub" \
    --package "$deb" --url "https://releases.example.org/$(basename "$deb")" \
    --out "$work/out" "$@" >"$work/log" 2>&1
}

# Signed: the manifest and the trusted comment name the semantic version.
for case in "0.2.0 0.2.0" "0.2.0~rc.1 0.2.0-rc.1" "1.0.0~beta 1.0.0-beta" "1.0.0~alpha.2.rc 1.0.0-alpha.2.rc"; do
  read -r debian semver <<<"$case"
  deb=$(package "$debian")
  rm -rf "$work/out"
  sign "$deb" || { cat "$work/log" >&2; fail "$debian was not signed"; }
  got=$(python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); print(m["version"])' "$work/out/latest.json")
  [ "$got" = "$semver" ] || fail "the manifest of $debian names $got, not $semver"
  grep -q "^trusted comment: timestamp:[0-9]* version:$semver file:$(basename "$deb")\$" \
    "$work/out/$(basename "$deb").minisig" || fail "the trusted comment of $debian does not name $semver"
  sign "$deb" --version "$semver" || { cat "$work/log" >&2; fail "$debian was not signed as $semver"; }
done

# Refused, with the reason.
for case in "0.2.0-rc.1|" "0.2.0~rc1|" "0.2.0~rc10|" "0.2.0~rc-1|" "0.2.0+build.1|" \
            "0.2.0~rc.1+build.1|" "0.2.0|0.3.0" "0.2.0|0.2.0-rc.1" "0.2.0~rc.1|0.2.0-rc.2"; do
  IFS='|' read -r debian semver <<<"$case"
  deb=$(package "$debian")
  args=()
  [ -z "$semver" ] || args=(--version "$semver")
  rm -rf "$work/out"
  if sign "$deb" "${args[@]}"; then fail "$debian ${semver:+as $semver }was signed"; fi
  grep -q '^sign-release: ' "$work/log" || { cat "$work/log" >&2; fail "$debian: no reason given"; }
  [ ! -e "$work/out/latest.json" ] || fail "$debian: a manifest was written"
  echo "refused $debian${semver:+ as $semver}: $(grep '^sign-release: ' "$work/log")"
done
echo "sign-release test passed"
