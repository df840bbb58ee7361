#!/usr/bin/env bash
# Builds the Debian package from a finished build folder with cpack, checks what it holds,
# that a second cpack run gives the same bytes, installs it into a throwaway root and removes
# it again, and runs lintian: with "strict" (a hardened, optimized build) every finding fails,
# pedantic and informational ones included; otherwise only errors do.
#   package_test.sh <build dir> <program expected: ON|OFF> <package> <program> <identifier>
#                   <source dir> <strict|lenient>
set -euo pipefail
build=$1 with_program=$2 package=$3 program=$4 identifier=$5 source=$6 lintian_mode=$7

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$package" ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
[ -n "$(field Version)" ] || fail "no Version"
[ -n "$(field Description)" ] || fail "no Description"

desktop=usr/share/applications/$identifier.desktop
metainfo=usr/share/metainfo/$identifier.metainfo.xml
policy=usr/share/polkit-1/actions/$identifier.install-update.policy
helper=usr/libexec/$package/install-update
expected=("$desktop" "$metainfo" "usr/share/doc/$package/copyright"
          "usr/share/doc/$package/changelog.gz")
sizes=(16 32 48 64 128 256)
for size in "${sizes[@]}"; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$program.png")
done
if [ "$with_program" = ON ]; then
  expected+=("usr/bin/$program" "usr/share/man/man1/$program.1.gz")
  # The updater's install helper, where the program runs it from, and its polkit action.
  expected+=("$helper" "$policy")
  # shlibdeps found the libraries the program links.
  [[ "$(field Depends)" == *libc6* ]] || fail "Depends lacks the C library: '$(field Depends)'"
fi

dpkg-deb -x "$deb" "$work/x"
for path in "${expected[@]}"; do
  [ -f "$work/x/$path" ] || fail "missing $path"
done
if [ "$with_program" = ON ]; then
  [ -x "$work/x/usr/bin/$program" ] || fail "usr/bin/$program is not executable"
  [ -x "$work/x/$helper" ] || fail "the install helper is not executable"
fi
grep -qx "Exec=$program" "$work/x/$desktop" || fail "the desktop entry does not start $program"
grep -qx "Icon=$program" "$work/x/$desktop" || fail "the desktop entry does not name the icon"
# GTK names the window's class after the identifier; the entry names it so a shell pairs them.
grep -qx "StartupWMClass=$identifier" "$work/x/$desktop" ||
  fail "the desktop entry does not name the window class $identifier"

# The changelog is dated by the last commit (or SOURCE_DATE_EPOCH), not by the build.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct 2>/dev/null || true)}
if [ -n "$epoch" ]; then
  dated=$(gzip -dc "$work/x/usr/share/doc/$package/changelog.gz" | sed -n 's/^ -- .*>  //p')
  [ "$dated" = "$(LC_ALL=C date -u -R -d "@$epoch")" ] ||
    fail "the changelog is dated '$dated', the last commit $(LC_ALL=C date -u -R -d "@$epoch")"
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$work/x/$desktop" || fail "desktop-file-validate"
fi
# Software centres list the package by its AppStream entry: valid (no network here), named as
# the desktop entry, with this release.
command -v appstreamcli >/dev/null || fail "appstreamcli is not installed (scripts/install-deps.sh)"
appstreamcli validate --no-net "$work/x/$metainfo" || fail "appstreamcli validate"
python3 - "$work/x/$metainfo" "$identifier" "$(field Version)" <<'PY' || fail "the AppStream entry"
import sys, xml.etree.ElementTree as ET
path, identifier, version = sys.argv[1:]
root = ET.parse(path).getroot()
assert root.findtext("id") == identifier, root.findtext("id")
assert root.findtext("launchable") == identifier + ".desktop", root.findtext("launchable")
assert [r.get("version") for r in root.iter("release")] == [version], "releases"
PY
# pkexec's prompt for the install helper takes the message of the action naming its path.
if [ "$with_program" = ON ]; then
  python3 - "$work/x/$policy" "$identifier.install-update" "/$helper" <<'PY' || fail "the polkit action"
import sys, xml.etree.ElementTree as ET
path, action_id, helper = sys.argv[1:]
actions = ET.parse(path).getroot().findall("action")
assert [a.get("id") for a in actions] == [action_id], [a.get("id") for a in actions]
paths = [a.text for a in actions[0].findall("annotate")
         if a.get("key") == "org.freedesktop.policykit.exec.path"]
assert paths == [helper], paths
assert (actions[0].findtext("message") or "").strip(), "no message"
PY
fi
for size in "${sizes[@]}"; do
  png=$work/x/usr/share/icons/hicolor/${size}x${size}/apps/$program.png
  # PNG signature, then the IHDR chunk's width and height as big-endian numbers.
  header=$(od -An -tx1 -N24 "$png" | tr -d ' \n')
  [ "${header:0:16}" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
  [ $((16#${header:32:8})) -eq "$size" ] && [ $((16#${header:40:8})) -eq "$size" ] ||
    fail "$png is not ${size}x${size}"
done

# Made again from files with other times, the package has the same bytes: nothing of the
# build's time reaches it.
find "$build/packaging" -type f -exec touch -d '+1 hour' {} +
[ "$with_program" = OFF ] || touch -d '+1 hour' "$build/src/$program"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/again" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "the second cpack failed"; }
cmp -s "$deb" "$work/again/$(basename "$deb")" ||
  fail "a second cpack run gave other bytes: $(sha256sum "$deb" "$work/again/"*.deb)"

# apt accepts the file as it is given to users (apt install ./file.deb): its dependencies
# resolve on this system. Simulated only.
if command -v apt-get >/dev/null; then
  apt-get install -s --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get cannot install the package"; }
  grep -q "^Inst $package " "$work/apt.log" || grep -q "^$package is already" "$work/apt.log" ||
    { cat "$work/apt.log" >&2; fail "apt-get would not install the package"; }
fi

# Install into an empty root of its own, then purge: every file goes and comes back out.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-not-root -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg -i into the throwaway root failed"; }
dpkg --root="$root" -s "$package" | grep -qx 'Status: install ok installed' || fail "not installed"
for path in "${expected[@]}"; do
  [ -f "$root/$path" ] || fail "installed root lacks $path"
done
dpkg --root="$root" --force-not-root --purge "$package" >>"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg --purge failed"; }
left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/*')
[ -z "$left" ] || fail "left behind after purge: $left"

# Findings are printed; an error among them fails the test, and in strict mode any finding.
if command -v lintian >/dev/null; then
  echo "lintian findings:"
  lintian --allow-root --pedantic --display-info --tag-display-limit 0 "$deb" |
    tee "$work/lintian.log" || true
  ! grep -q '^E: ' "$work/lintian.log" || fail "lintian reports errors"
  if [ "$lintian_mode" = strict ]; then
    # The optimizer stores short literals as immediates whose pieces the binary spell check reads
    # as words ("charactes" from "...a character set" beside "...an unclosed ..."): that tag
    # judges the code generation, not a text of the program.
    if grep '^[EWIPX]: ' "$work/lintian.log" | grep -v ' spelling-error-in-binary ' >/dev/null; then
      fail "lintian has findings"
    fi
  fi
fi
echo "package test passed"
