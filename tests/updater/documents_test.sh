#!/usr/bin/env bash
# The package's changelog and AppStream release carry the date they are made for, whatever the times of the files an
# earlier build left: a build folder whose files are newer than a new commit still gets the
# commit's date.
#   documents_test.sh <cmake> <source dir>
set -euo pipefail
cmake=$1 source=$2

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

printf '%s\n' 'set(AGENT_PACKAGE_NAME agent)' 'set(AGENT_PACKAGE_VERSION 1.0.0~rc.1)' \
  'set(AGENT_APP_IDENTIFIER org.example.agent)' \
  'set(AGENT_AUTHORS Authors)' 'set(AGENT_PACKAGE_MAINTAINER "Authors <a@example.org>")' \
  >"$out/names.cmake"
# Makes the documents for a date and checks the changelog's.
made_for() {
  SOURCE_DATE_EPOCH=$1 "$cmake" -DSOURCE_DIR="$source" -DOUT_DIR="$out" \
    -DNAMES="$out/names.cmake" -DGZIP="$(command -v gzip)" -P "$source/packaging/documents.cmake"
  local dated expected
  dated=$(gzip -dc "$out/changelog.gz" | sed -n 's/^ -- .*>  //p')
  expected=$(LC_ALL=C date -u -R -d "@$1")
  [ "$dated" = "$expected" ] || fail "the changelog is dated '$dated', not '$expected'"
  grep -q "<release version=\"1.0.0~rc.1\" date=\"$(date -u +%F -d "@$1")\"/>" \
    "$out/org.example.agent.metainfo.xml" || fail "the AppStream release is not of $(date -u +%F -d "@$1")"
}

made_for 1000000000
find "$out" -type f -exec touch -d '+1 hour' {} +
made_for 1100000000
echo "documents test passed"
