#!/usr/bin/env bash
# Signs a release package with minisign and writes the update manifest that the agent's
# updater reads (format: docs/updates.md). The secret key is given on the command line and
# never belongs in the repository.
#
#   scripts/sign-release.sh --key <minisign secret key> --package <file.deb> \
#       --url <https URL the package will be served from> [--notes <text>] \
#       [--version <semver>] [--platform <key>] [--pubkey <public key file>] [--out <dir>]
#
# Writes <out>/<package name>.minisig and <out>/latest.json (out: the package's folder).
# --version and --platform default to the package's Version and Architecture fields;
# --pubkey checks the new signature with the public key before anything is written out.
# The package's Version must be the semantic version's Debian form (a pre-release after "~":
# 0.2.0-rc.1 is packaged as 0.2.0~rc.1), and the version one that dpkg orders as the agent does.
set -euo pipefail

usage() { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
die() { echo "sign-release: $*" >&2; exit 1; }

key="" package="" url="" notes="" version="" platform="" pubkey="" out=""
while [ $# -gt 0 ]; do
  case $1 in
    --key) key=$2 ;;
    --package) package=$2 ;;
    --url) url=$2 ;;
    --notes) notes=$2 ;;
    --version) version=$2 ;;
    --platform) platform=$2 ;;
    --pubkey) pubkey=$2 ;;
    --out) out=$2 ;;
    -h|--help) usage ;;
    *) echo "sign-release: unknown argument $1" >&2; usage ;;
  esac
  shift 2 || usage
done
[ -n "$key" ] && [ -n "$package" ] && [ -n "$url" ] || usage
[ -f "$key" ] || die "no secret key file $key"
[ -f "$package" ] || die "no package $package"
command -v minisign >/dev/null || die "minisign is not installed (apt-get install minisign)"

file_name=$(basename "$package")
# The updater accepts plain names only; the trusted comment is space-separated.
[[ "$file_name" =~ ^[A-Za-z0-9_+~][A-Za-z0-9._+~-]*$ ]] || die "unsuitable file name $file_name"
[[ "$url" == https://* ]] || die "the package URL must be https"
package_version=$(dpkg-deb -f "$package" Version)
# The agent orders semantic versions, the installer dpkg's: a version is released only where the
# two agree. A pre-release goes after "~", which dpkg orders before the release; each of its
# identifiers is letters only or digits only (dpkg compares digit runs inside "rc10" as numbers,
# semantic versions as text, and reads "-" as the start of a Debian revision); and there is no
# build metadata, which dpkg orders and semantic versions ignore.
if [ -z "$version" ]; then version=${package_version/\~/-}; fi
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$'
[[ "$version" =~ $semver ]] || die "version $version is not a semantic version"
[[ "$version" != *+* ]] ||
  die "version $version has build metadata, which dpkg orders and semantic versions do not"
if [[ "$version" == *-* ]]; then
  pre=${version#*-}
  IFS=. read -ra identifiers <<<"$pre"
  for identifier in "${identifiers[@]}"; do
    [[ "$identifier" =~ ^([A-Za-z]+|0|[1-9][0-9]*)$ ]] ||
      die "version $version: the pre-release identifier $identifier is not letters only or digits only, so dpkg would order it otherwise than the agent"
  done
fi
debian_version=${version/-/\~}
[ "$package_version" = "$debian_version" ] ||
  die "the package's version is $package_version, not $debian_version (the package version of $version)"
if [ -z "$platform" ]; then
  case $(dpkg-deb -f "$package" Architecture) in
    amd64) platform=linux-x86_64 ;;
    arm64) platform=linux-aarch64 ;;
    i386) platform=linux-i686 ;;
    *) die "unknown architecture; give --platform" ;;
  esac
fi
out=${out:-$(dirname "$package")}
mkdir -p "$out"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
signature=$work/$file_name.minisig
# The signed comment names the version and the file, so this signature cannot be replayed
# for another release.
comment="timestamp:$(date +%s) version:$version file:$file_name"
minisign -S -s "$key" -m "$package" -x "$signature" -t "$comment" >&2
if [ -n "$pubkey" ]; then
  minisign -V -H -q -p "$pubkey" -m "$package" -x "$signature" || die "the new signature does not verify"
fi

python3 - "$work/latest.json" "$version" "$notes" "$platform" "$url" "$signature" "$package" \
  "$file_name" <<'PY'
import datetime, json, os, sys
out, version, notes, platform, url, signature, package, file_name = sys.argv[1:]
with open(signature, encoding="utf-8") as f:
    signature_text = f.read()
manifest = {
    "version": version,
    "notes": notes,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {
        platform: {
            "url": url,
            "signature": signature_text,
            "size": os.path.getsize(package),
            "file_name": file_name,
        }
    },
}
with open(out, "w", encoding="utf-8") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
PY
cp "$signature" "$out/$file_name.minisig"
cp "$work/latest.json" "$out/latest.json"
echo "wrote $out/latest.json and $out/$file_name.minisig"
