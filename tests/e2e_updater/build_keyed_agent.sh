#!/usr/bin/env bash
# Builds the agent and its install helper once more, in a build folder of its own, with the
# updater key set to the public half of a key pair this test made (the build setting
# AGENT_UPDATER_PUBKEY): the same product a publisher builds, trusting a key whose secret half the test holds. The key pair is
# made once per build folder and kept there, so a later run only rebuilds what changed.
#
#   build_keyed_agent.sh SOURCE_DIR OUT_DIR BUILD_TYPE SANITIZE WERROR C_COMPILER CXX_COMPILER
#
# Leaves OUT_DIR/keys/release.{pub,key}, OUT_DIR/agent/src/qvl-telemetry-agent and its
# install helper OUT_DIR/agent/src/install-update.
set -euo pipefail
[ $# -eq 7 ] || { sed -n '2,10p' "$0" >&2; exit 2; }
src=$1 out=$2 build_type=$3 sanitize=$4 werror=$5 cc=$6 cxx=$7
if [ "$(id -u)" != 0 ]; then
  # The test itself is skipped without root (it needs private namespaces): build nothing.
  echo "not root: the updater end-to-end test will be skipped, its agent is not built"
  exit 0
fi

keys=$out/keys
mkdir -p "$keys"
chmod 700 "$keys"
if [ ! -s "$keys/release.pub" ] || [ ! -s "$keys/release.key" ]; then
  rm -f "$keys/release.pub" "$keys/release.key"
  minisign -G -W -p "$keys/release.pub" -s "$keys/release.key" >/dev/null
fi
pubkey=$(base64 -w0 "$keys/release.pub")

cmake -S "$src" -B "$out/agent" -G Ninja \
  -DCMAKE_BUILD_TYPE="$build_type" -DAGENT_SANITIZE="$sanitize" -DAGENT_WERROR="$werror" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DAGENT_BUILD_TESTS=OFF -DAGENT_BUILD_BENCH=OFF -DAGENT_UPDATER_PUBKEY="$pubkey" >/dev/null
cmake --build "$out/agent" --target qvl-telemetry-agent agent_install_update -j "${JOBS:-2}"
